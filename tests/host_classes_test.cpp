// Whether a class's LocalServer32 line names the host's executable, by the rule Windows starts
// a local server with: a quoted path is the path, an unquoted one may hold spaces and ends
// before the arguments; case and short (8.3) names do not matter.

#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "bridge/host_classes.h"
#include "platform/long_path.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

TEST(HostClasses, LocalServerLineNamesTheExecutableInAnySpelling) {
    TempDir root;
    const fs::path folder = root.path() / L"Adobe Photoshop 2024";
    fs::create_directories(folder);
    const fs::path exe = folder / L"Photoshop.exe";
    WriteFileBytes(exe, "MZ");
    WriteFileBytes(folder / L"Photoshop2.exe", "MZ");
    const std::wstring path = exe.wstring();
    std::wstring upper = path;
    for (wchar_t& c : upper) {
        c = static_cast<wchar_t>(std::towupper(c));
    }
    wchar_t shortForm[MAX_PATH * 4];
    const DWORD shortLength = GetShortPathNameW(path.c_str(), shortForm, MAX_PATH * 4);
    ASSERT_GT(shortLength, 0u);
    const std::wstring shortPath(shortForm, shortLength);
    ASSERT_NE(shortPath, path);

    struct Case {
        std::wstring line;
        bool names;
    };
    const Case cases[] = {
        {L"\"" + path + L"\"", true},
        {L"\"" + path + L"\" -automation", true},
        {L"  \"" + upper + L"\"", true},
        {path, true},
        {path + L" /automation", true},
        {shortPath + L" -x", true},
        {L"\"" + shortPath + L"\"", true},
        // Another version beside it, a folder of the path, the path with more after it.
        {L"\"" + (folder / L"Photoshop2.exe").wstring() + L"\"", false},
        {folder.wstring(), false},
        {path + L"x", false},
        {L"\"" + path, true},  // an unclosed quote reads to the end, as Windows reads it
        {L"", false},
        {L"\"\"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LocalServerIsExecutable(c.line, path), c.names) << fs::path(c.line).string();
        // The executable's own spelling does not matter either.
        EXPECT_EQ(LocalServerIsExecutable(c.line, shortPath), c.names) << fs::path(c.line).string();
    }
}

TEST(HostClasses, PathsThatNameNothingAreComparedAsTheyStand) {
    TempDir root;
    const fs::path missing = root.path() / L"no such folder";
    EXPECT_EQ(LongPathOf(missing.wstring()), missing.wstring());
    EXPECT_FALSE(LocalServerIsExecutable(L"\"" + (missing / L"a.exe").wstring() + L"\"",
                                         (missing / L"b.exe").wstring()));
    EXPECT_TRUE(LocalServerIsExecutable(L"\"" + (missing / L"a.exe").wstring() + L"\"",
                                        (missing / L"A.EXE").wstring()));
}

}  // namespace
}  // namespace kxtest
