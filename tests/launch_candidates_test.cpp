// The launcher's candidate list: the install folders in, the command lines out, in the order
// they are tried.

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

TEST(LaunchCandidates, EachPresentFolderInOrderThenTheBareName) {
    EnvOverride env;
    env.Set("KX_DEFINED", "C:\\elsewhere");
    struct Case {
        const char* what;
        InstallFolders folders;
        std::vector<std::string> executables;
    };
    const std::string bare = "KX_Tolvane.exe";
    const Case cases[] = {
        {"nothing set", {}, {bare}},
        {"all three",
         {std::string("C:\\L"), std::string("C:\\P"), std::string("C:\\X")},
         {std::string("C:\\L") + kLocalExe, std::string("C:\\P") + kProgramFilesExe,
          std::string("C:\\X") + kProgramFilesExe, bare}},
        {"program files only",
         {std::nullopt, std::string("C:\\P"), std::nullopt},
         {std::string("C:\\P") + kProgramFilesExe, bare}},
        {"the 32-bit folder only",
         {std::nullopt, std::nullopt, std::string("C:\\X")},
         {std::string("C:\\X") + kProgramFilesExe, bare}},
        {"equal folders are not merged",
         {std::nullopt, std::string("C:\\S"), std::string("C:\\S")},
         {std::string("C:\\S") + kProgramFilesExe, std::string("C:\\S") + kProgramFilesExe, bare}},
        {"a trailing backslash is not doubled",
         {std::string("C:\\L\\"), std::nullopt, std::nullopt},
         {std::string("C:\\L") + kLocalExe, bare}},
        {"a place the command processor would rewrite is passed over",
         {std::string("C:\\\"x"), std::string("%KX_DEFINED%"), std::string("C:\\X")},
         {std::string("C:\\X") + kProgramFilesExe, bare}},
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
