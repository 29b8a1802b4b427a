// Names compared as Windows compares them: each character by its upper case alone, never by
// a language's rules, so no expansion (ß is not SS), no composition (é is not e and an accent),
// no equivalent characters, nothing ignored and no locale (Turkish dotted and dotless i stay
// what they are).

#include <gtest/gtest.h>

#include <string>

#include "platform/name_compare.h"

namespace kxtest {
namespace {

TEST(NameCompare, CaseAloneIsIgnored) {
    struct Case {
        std::wstring a;
        std::wstring b;
        bool same;
    };
    const Case cases[] = {
        {L"Photoshop.Application.190", L"PHOTOSHOP.application.190", true},
        {L"NoDefaultCurrentDirectoryInExePath", L"nodefaultcurrentdirectoryinexepath", true},
        {L"C:\\Program Files\\\x00C4rger", L"c:\\program files\\\x00E4RGER", true},  // Ä ä
        {L"\x0416", L"\x0436", true},                                                // Ж ж
        {L"", L"", true},
        {L"Photoshop.Application", L"Photoshop.Application.", false},
        {L"Photoshop.Application.190", L"Photoshop.Application.180", false},
        {L"stra\x00DF"
         L"e",
         L"STRASSE", false},             // ß
        {L"\x00E9", L"e\x0301", false},  // é, and e with a combining accent
        {L"I", L"\x0131", false},        // dotless i
        {L"i", L"\x0130", false},        // dotted capital I
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameNameIgnoringCase(c.a, c.b), c.same) << testing::PrintToString(c.a);
        EXPECT_EQ(SameNameIgnoringCase(c.b, c.a), c.same) << testing::PrintToString(c.b);
    }
    // A prefix of the same letters is not the name.
    const std::wstring entry = L"PATH=C:\\x";
    EXPECT_TRUE(SameNameIgnoringCase(entry.c_str(), 4, L"path", 4));
    EXPECT_FALSE(SameNameIgnoringCase(entry.c_str(), 5, L"path", 4));
}

}  // namespace
}  // namespace kxtest
