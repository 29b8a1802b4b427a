// The file-API code page and the ANSI one, here 1252 and (in OEM mode) 437. Expected bytes come
// from the code pages' own tables: U+2019 is 0x92 in 1252 and missing from 437; U+00C6 is 0x92
// in 437 and 0xC6 in 1252; U+00E9 is 0x82 in 437 and 0xE9 in 1252; U+0100 is in neither, and
// best fit would turn it into 'A'.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>

#include "platform/code_page.h"
#include "platform/windows_error.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

class CodePages : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 1252u);
        ASSERT_EQ(GetOEMCP(), 437u);
        ASSERT_TRUE(AreFileApisANSI());
    }
    // Whatever a test does, the process goes on in ANSI mode.
    void TearDown() override { SetFileApisToANSI(); }
};

struct Spelling {
    wchar_t character;
    bool oemMode;
    CodePage codePage;
    std::optional<std::string> bytes;
};

TEST_F(CodePages, CharactersAreSpelledInTheCodePageAskedFor) {
    const Spelling cases[] = {
        {L'a', false, CodePage::kFileApi, "a"},
        {L'a', true, CodePage::kAnsi, "a"},
        {L'\u2019', false, CodePage::kFileApi, "\x92"},
        {L'\u2019', false, CodePage::kAnsi, "\x92"},
        {L'\u2019', true, CodePage::kFileApi, std::nullopt},
        {L'\u2019', true, CodePage::kAnsi, "\x92"},  // ANSI stays ANSI in OEM mode
        {L'\u00c6', false, CodePage::kFileApi, "\xc6"},
        {L'\u00c6', true, CodePage::kFileApi, "\x92"},
        {L'\u00c6', true, CodePage::kAnsi, "\xc6"},
        {L'\u0100', false, CodePage::kAnsi, std::nullopt},  // no best fit
        {L'\u0100', true, CodePage::kFileApi, std::nullopt},
        {L'\u4e00', false, CodePage::kFileApi, std::nullopt},
    };
    for (const Spelling& c : cases) {
        if (c.oemMode) {
            SetFileApisToOEM();
        }
        const std::optional<std::string> spelled = SpellCharacter(c.character, c.codePage);
        SetFileApisToANSI();
        EXPECT_EQ(spelled, c.bytes) << "U+" << std::hex << static_cast<unsigned>(c.character)
                                    << (c.oemMode ? " in OEM mode" : "")
                                    << (c.codePage == CodePage::kAnsi ? " ANSI" : " file API");
    }
}

TEST_F(CodePages, SingleByteCodePagesHaveNoLeadBytes) {
    for (bool oemMode : {false, true}) {
        if (oemMode) {
            SetFileApisToOEM();
        }
        const std::array<bool, 256> fileApi = LeadBytes(CodePage::kFileApi);
        const std::array<bool, 256> ansi = LeadBytes(CodePage::kAnsi);
        SetFileApisToANSI();
        for (unsigned byte = 0; byte < 256; ++byte) {
            EXPECT_FALSE(fileApi[byte]) << byte << (oemMode ? " in OEM mode" : "");
            EXPECT_FALSE(ansi[byte]) << byte << (oemMode ? " in OEM mode" : "");
        }
    }
}

TEST_F(CodePages, TextIsConvertedExactlyInTheFileApiCodePage) {
    EXPECT_EQ(NarrowFileApiTextExactly(L""), std::string());
    EXPECT_EQ(NarrowFileApiTextExactly(L"O\u2019Brien caf\u00e9"), std::string("O\x92"
                                                                               "Brien caf\xe9"));
    EXPECT_EQ(NarrowFileApiTextExactly(L"\u0100"), std::nullopt);
    EXPECT_EQ(NarrowFileApiTextExactly(L"x\u4e00"), std::nullopt);
    EXPECT_EQ(WidenFileApiText("O\x92"
                               "Brien"),
              L"O\u2019Brien");
    EXPECT_EQ(WidenFileApiText(""), L"");

    SetFileApisToOEM();
    const std::optional<std::string> oemNarrow = NarrowFileApiTextExactly(L"caf\u00e9 \u00c6");
    const std::optional<std::string> oemQuote = NarrowFileApiTextExactly(L"O\u2019Brien");
    const std::wstring oemWide = WidenFileApiText("caf\x82 \x92");
    const std::string oemPath = FromFileApiPath(fs::path(L"C:\\caf\u00e9"));
    SetFileApisToANSI();
    EXPECT_EQ(oemNarrow, std::string("caf\x82 \x92"));
    EXPECT_EQ(oemQuote, std::nullopt);
    EXPECT_EQ(oemWide, L"caf\u00e9 \u00c6");
    EXPECT_EQ(oemPath, "C:\\caf\x82");
}

TEST_F(CodePages, PathTheCodePageCannotHoldRaisesNoTranslation) {
    for (const wchar_t* wide : {L"C:\\\u4e00", L"C:\\\u0100", L"C:\\x\\\u0141ukasz"}) {
        try {
            FromFileApiPath(fs::path(wide));
            ADD_FAILURE() << "no error raised";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ERROR_NO_UNICODE_TRANSLATION);
            EXPECT_EQ(e.code().category(), WindowsErrorCategory());
        }
    }
}

TEST(FileApiPath, CharacterTheCodePageCannotHoldIsAnErrorNotASubstitute) {
    ASSERT_EQ(GetACP(), 1252u);
    EXPECT_THROW(FromFileApiPath(fs::path(L"C:\\\u4e00")), std::system_error);
    // Best fit would quietly turn U+0100 into 'A'.
    EXPECT_THROW(FromFileApiPath(fs::path(L"C:\\\u0100")), std::system_error);
    EXPECT_EQ(FromFileApiPath(fs::path(L"C:\\caf\u00e9")), "C:\\caf\xe9");
}

}  // namespace
}  // namespace kxtest

// Windows' own words, the same whichever C++ runtime the code was built with; a code Windows
// has no text for is named by its number.
TEST(WindowsErrors, WordedAsWindowsWordsThemWithoutTheClosingBreakAndStop) {
    const struct {
        unsigned long code;
        const char* message;  // Wine's message table: "Access denied.\r\n" and so on
    } cases[] = {
        {ERROR_ACCESS_DENIED, "Access denied"},
        {ERROR_NO_UNICODE_TRANSLATION, "No Unicode translation"},
        {0x20001234, "Windows error 536875572"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsErrorCategory().message(static_cast<int>(c.code)), c.message);
        try {
            ThrowWindowsError(c.code, "opening x");
            ADD_FAILURE() << "no error raised";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), static_cast<int>(c.code));
            EXPECT_EQ(std::string(e.what()), std::string("opening x: ") + c.message);
        }
    }
}
