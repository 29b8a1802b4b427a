// The launcher's candidate list: the install folders and the search path in, the command lines
// out, in the order they are tried, against real folders where the program is or is not
// installed.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launch/launch_candidates.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

const char kLocalExe[] = "\\Programs\\KX_Tolvane\\KX_Tolvane.exe";
const char kProgramFilesExe[] = "\\KX_Tolvane\\KX_Tolvane.exe";

TEST(LaunchCandidates, EachPresentFolderThatHoldsTheProgramInOrderThenTheBareNamesPath) {
    // No App Paths key anywhere: the bare name leads only where PATH does.
    PrivateRegistry registry;
    registry.UseInThisProcess();
    TempDir dir;
    const std::string root = dir.narrow();
    const std::string l = root + "\\L";
    const std::string p = root + "\\P";
    const std::string x = root + "\\X";
    const std::string s = root + "\\S";
    // Installed: the program in each of these places.
    for (const std::string& exe :
         {l + kLocalExe, p + kProgramFilesExe, x + kProgramFilesExe, s + kProgramFilesExe}) {
        fs::create_directories(fs::path(exe).parent_path());
        WriteFileBytes(exe, "program");
    }
    // Not installed: an empty folder, and a folder with the program's name.
    const std::string empty = MakeFolder(dir, "empty");
    const std::string folderNamedLikeIt = MakeFolder(dir, "named");
    fs::create_directories(fs::path(folderNamedLikeIt + kLocalExe));
    fs::create_directories(fs::path(folderNamedLikeIt + kProgramFilesExe));
    const std::string missing = root + "\\missing";
    // Installed, but where the command processor would read the text otherwise.
    EnvOverride env;
    env.Set("KX_DEFINED", "C:\\elsewhere");
    const std::string rewritten = root + "\\%KX_DEFINED%";
    fs::create_directories(fs::path(rewritten + "\\KX_Tolvane"));
    WriteFileBytes(rewritten + kProgramFilesExe, "program");

    // On the search path: the program in one folder, after a folder that lacks it.
    const std::string searched = MakeFolder(dir, "searched");
    WriteFileBytes(searched + "\\KX_Tolvane.exe", "program");
    const std::wstring path = fs::path(empty).wstring() + L";" + fs::path(searched).wstring();

    struct Case {
        const char* what;
        InstallFolders folders;
        std::vector<std::string> executables;
    };
    const std::string bare = searched + "\\KX_Tolvane.exe";
    const Case cases[] = {
        {"nothing set", {std::nullopt, std::nullopt, std::nullopt, path}, {bare}},
        {"nothing set and no search path", {}, {}},
        {"all three",
         {l, p, x, path},
         {l + kLocalExe, p + kProgramFilesExe, x + kProgramFilesExe, bare}},
        {"program files only", {std::nullopt, p, std::nullopt, path}, {p + kProgramFilesExe, bare}},
        {"the 32-bit folder only",
         {std::nullopt, std::nullopt, x, path},
         {x + kProgramFilesExe, bare}},
        {"equal folders are not merged",
         {std::nullopt, s, s, path},
         {s + kProgramFilesExe, s + kProgramFilesExe, bare}},
        {"a trailing backslash is not doubled",
         {l + "\\", std::nullopt, std::nullopt, path},
         {l + kLocalExe, bare}},
        {"places that do not hold the program are passed over",
         {empty, missing, folderNamedLikeIt, path},
         {bare}},
        {"and with no search path no start is left",
         {empty, missing, folderNamedLikeIt, std::nullopt},
         {}},
        {"a folder named like the program is passed over",
         {folderNamedLikeIt, folderNamedLikeIt, x, path},
         {x + kProgramFilesExe, bare}},
        {"a place the command processor would rewrite is passed over",
         {std::string("C:\\\"x"), rewritten, x, path},
         {x + kProgramFilesExe, bare}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (const std::string& exe : c.executables) {
            expected.push_back(ExpectedStartCommand(exe));
        }
        EXPECT_EQ(BuildLaunchCandidates(c.folders), expected) << c.what;
    }
}

}  // namespace
}  // namespace kxtest
