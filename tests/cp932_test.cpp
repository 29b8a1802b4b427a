// Narrow text in a double-byte ANSI code page. This program runs with LC_ALL=ja_JP.UTF-8,
// which gives its Wine process ANSI code page 932: a lone lead byte such as 0x81 is invalid
// there, and 0x95 0x5C is one character whose second byte happens to be a backslash.

#include <windows.h>

#include <gtest/gtest.h>

#include <system_error>

#include "bridge/bridge.h"
#include "locations/locations.h"
#include "platform/code_page.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

const char kLoneLeadByte[] = "\x81";
const char kHyou[] = "\x95\x5C";  // U+8868, second byte 0x5C

class CodePage932 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 932u) << "run this program with LC_ALL=ja_JP.UTF-8";
    }
    IsolatedEnvironment isolated;
};

TEST_F(CodePage932, InvalidBytesRaiseAConversionError) {
    for (const auto& [base, relative] :
         {std::pair<std::string, std::string>{kLoneLeadByte, "x"}, {"C:\\", kLoneLeadByte}}) {
        try {
            JoinPath(base, relative);
            ADD_FAILURE() << "no error raised";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ERROR_NO_UNICODE_TRANSLATION);
        }
    }
}

// U+0141 is in no Japanese code page. A folder that does not exist has no short name either,
// so there is no spelling of it at all.
TEST_F(CodePage932, FolderWithNoSpellingHereIsRefusedNotSubstituted) {
    isolated.env().SetWide("APPDATA", fs::path(isolated.appData()).wstring() + L"\\\u0141ukasz");
    try {
        GetBridgeDirectory();
        FAIL() << "no error raised";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_NO_UNICODE_TRANSLATION);
    }
    EXPECT_FALSE(fs::exists(fs::path(isolated.appData())));
}

TEST_F(CodePage932, TrailByteThatLooksLikeABackslashIsNoSeparator) {
    // Read byte by byte, the base would seem to end in a separator and get none.
    EXPECT_EQ(JoinPath(std::string("C:\\") + kHyou, "x"), std::string("C:\\") + kHyou + "\\x");
    isolated.env().Set("APPDATA", isolated.appData() + "\\" + kHyou);
    EXPECT_EQ(GetBridgeDirectory(), isolated.appData() + "\\" + kHyou + "\\KX_Tolvane\\ps_bridge");
    EXPECT_TRUE(fs::is_directory(fs::path(isolated.appData()) / L"\u8868" / L"KX_Tolvane"));
}

// The bridge folder cannot be formed, so nothing can be written or traced; the host still
// gets its answers and the companion is still started.
TEST_F(CodePage932, BridgeFolderWithNoSpellingHereNeverReachesTheHost) {
    isolated.PutCompanionOnPath();
    HostOptions options;
    options.environment = {{"APPDATA", fs::path(isolated.appData()).wstring() + L"\\\u0141ukasz"}};
    const ProcessResult run = RunHost({"0", "2", "3", "1:r"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(
        SplitLines(run.output),
        (std::vector<std::string>{
            "entry=PluginMain", "call 1 selector=0 result=0 changed=none data=same",
            "call 2 selector=2 result=0 changed=60-63:00000000 data=same", StartSelectorAnswered(3),
            "call 4 selector=1 result=-30100 changed=none data=same"}));
    EXPECT_FALSE(fs::exists(fs::path(isolated.appData())));
    ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
    EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.args"), "--kx-from-photoshop");
}

// An existing folder has a short name, which any code page spells.
TEST_F(CodePage932, HomeWithNoSpellingHereIsTracedByItsShortName) {
    const fs::path home = isolated.root().path() / L"\u0141ukasz";
    fs::create_directories(home);
    wchar_t shortHome[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(home.c_str(), shortHome, MAX_PATH), 0u);
    const std::string shortNarrow = fs::path(shortHome).string();
    ASSERT_EQ(shortNarrow.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_~:\\"),
              std::string::npos)
        << shortNarrow;
    HostOptions options;
    options.environment = {{"USERPROFILE", home.wstring()}};
    const ProcessResult run = RunHost({"5"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "plugin_trace.log"),
              std::vector<std::string>{"PluginMain selector=5 HOME=" + shortNarrow});
}

// Shift-JIS starts a two-byte character with 0x81-0x9F or 0xE0-0xFC, and with nothing else.
TEST_F(CodePage932, LeadBytesAreThoseOfShiftJis) {
    for (CodePage codePage : {CodePage::kAnsi, CodePage::kFileApi}) {
        const std::array<bool, 256> lead = LeadBytes(codePage);
        for (unsigned byte = 0; byte < 256; ++byte) {
            const bool expected = (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
            EXPECT_EQ(lead[byte], expected) << "byte " << byte;
        }
    }
}

TEST_F(CodePage932, CharactersAreSpelledInTwoBytesOrNotAtAll) {
    for (CodePage codePage : {CodePage::kAnsi, CodePage::kFileApi}) {
        EXPECT_EQ(SpellCharacter(L'\u8868', codePage), std::string(kHyou));
        EXPECT_EQ(SpellCharacter(L'\u2019', codePage), std::string("\x81\x66"));
        EXPECT_EQ(SpellCharacter(L'\u0141', codePage), std::nullopt);
    }
    try {
        WidenFileApiText(std::string("C:\\") + kLoneLeadByte);
        ADD_FAILURE() << "no error raised";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_NO_UNICODE_TRANSLATION);
    }
}

// U+2019 is 0x81 0x66 here; the same two bytes can also be the end of one character and the
// start of the next, and only the real quote may be doubled.
TEST_F(CodePage932, TypographicQuotesAreDoubledOnlyWhereTheyAreCharacters) {
    EXPECT_EQ(EscapePowerShellString("C:\\O\x81\x66"
                                     "B'"),
              "C:\\O\x81\x66\x81\x66"
              "B''");
    EXPECT_EQ(EscapePowerShellString("C:\\\x82\x81"
                                     "f"),
              "C:\\\x82\x81"
              "f");
    EXPECT_EQ(EscapePowerShellString("\x95\x5C'"), "\x95\x5C''");
    // A lead byte before an ASCII quote is no character with it: the quote is still doubled.
    EXPECT_EQ(EscapePowerShellString("\xF2'"), "\xF2''");
}

// Folders whose characters end in 0x5C here (表 is 0x95 0x5C, ソ 0x83 0x5C), and a Cyrillic one
// that code page 1252 has no letters for. The export script names the target in ASCII by its
// characters, and the host, which reads the file as text before it parses it, saves the image
// where the folder really is.
TEST_F(CodePage932, ExportSavesInFoldersWhoseCharactersEndInABackslashByte) {
    isolated.SetPhotoshop("*", true);
    isolated.PutCompanionOnPath();
    const std::wstring appData = fs::path(isolated.appData()).wstring() +
                                 L"\\\u8868n\\\u30BD1\\\u8868x1\\\u042E\u043B\u0438\u044F";
    HostOptions options;
    options.environment = {{"APPDATA", appData}};
    const ProcessResult run = RunHost({"3"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;

    const fs::path bridge = fs::path(appData) / L"KX_Tolvane" / L"ps_bridge";
    EXPECT_EQ(TraceMessages(bridge / L"kx_tolvane_filter_trace.log").at(2),
              "ExportActivePhotoshopDocumentToPng result=1");
    EXPECT_EQ(ReadFileBytes(bridge / L"source_from_photoshop.png").substr(0, 8),
              "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(
        ReadFileBytes(isolated.state() / "ran_1.jsx"),
        ExpectedExportScript(DoubleBackslashes(isolated.appData()) +
                             "\\\\\\u8868n\\\\\\u30BD1\\\\\\u8868x1\\\\\\u042E\\u043B\\u0438"
                             "\\u044F\\\\KX_Tolvane\\\\ps_bridge\\\\source_from_photoshop.png"));
    EXPECT_EQ(ReadLines(isolated.state() / "photoshop.log"),
              std::vector<std::string>{"saved " + isolated.appData() +
                                       "\\\xE8\xA1\xA8n\\\xE3\x82\xBD"
                                       "1\\\xE8\xA1\xA8x1\\\xD0\xAE\xD0\xBB\xD0\xB8\xD1\x8F"
                                       "\\KX_Tolvane\\ps_bridge\\source_from_photoshop.png"});
}

// Bytes that are no character here give no script: the conversion error travels on.
TEST_F(CodePage932, ExportScriptOfBytesWithNoCharacterIsAnError) {
    EXPECT_EQ(ExportScriptForTarget(std::string("C:\\") + kHyou + "x1"),
              ExpectedExportScript("C:\\\\\\u8868x1"));
    try {
        ExportScriptForTarget(std::string("C:\\") + kLoneLeadByte);
        ADD_FAILURE() << "no error raised";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_NO_UNICODE_TRANSLATION);
    }
}

}  // namespace
}  // namespace kxtest
