// RunCommandProcessor in this process, with the real command processor or the stand-in
// companion in its place: the command line it is given, where it starts, the environment it
// sees, the status it ends with, and what is ended when the bound passes.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/command_processor.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

const char kNoSearch[] = "NoDefaultCurrentDirectoryInExePath";

std::wstring SystemFolder() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    return std::wstring(buffer, length);
}

std::wstring CurrentFolder() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH * 4, buffer);
    return std::wstring(buffer, length);
}

std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return text;
}

// Changes this process's current folder and puts it back.
class CurrentFolderOverride {
  public:
    explicit CurrentFolderOverride(const fs::path& folder) : saved_(CurrentFolder()) {
        SetCurrentDirectoryW(folder.c_str());
    }
    ~CurrentFolderOverride() { SetCurrentDirectoryW(saved_.c_str()); }
    CurrentFolderOverride(const CurrentFolderOverride&) = delete;
    CurrentFolderOverride& operator=(const CurrentFolderOverride&) = delete;

  private:
    std::wstring saved_;
};

bool OpensExclusively(const fs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

// Polls for up to `ms` until the file is no longer held by anyone.
bool FreedWithin(const fs::path& path, int ms) {
    for (int waited = 0;; waited += 50) {
        if (OpensExclusively(path)) {
            return true;
        }
        if (waited >= ms) {
            return false;
        }
        Sleep(50);
    }
}

class RunCommand : public ::testing::Test {
  protected:
    std::string out(const char* name) const { return isolated.root().narrow() + "\\" + name; }
    fs::path outPath(const char* name) const { return isolated.root().path() / name; }
    IsolatedEnvironment isolated;
};

TEST_F(RunCommand, ExitStatusIsPassedThrough) {
    for (StartedPrograms started : {StartedPrograms::kEndWithIt, StartedPrograms::kOutliveIt}) {
        for (unsigned long status : {0ul, 1ul, 7ul, 255ul, 4000ul}) {
            const CommandProcessorRun run =
                RunCommandProcessor("exit " + std::to_string(status), 60000, started);
            ASSERT_EQ(run.outcome, CommandProcessorRun::Outcome::kExited)
                << run.failedCall << " error=" << run.error;
            EXPECT_EQ(run.exitCode, status);
        }
    }
}

// The stand-in companion records its arguments, so put in ComSpec's place it shows the command
// line the command processor is given.
TEST_F(RunCommand, CommandLineIsComSpecThenSlashCThenTheTextAsItStands) {
    const fs::path shell = isolated.root().path() / "shell" / "fake_cmd.exe";
    InstallCompanion(shell);
    isolated.env().Set("ComSpec", shell.string());
    const CommandProcessorRun run =
        RunCommandProcessor("one two \"three four\" %KX_NONE%", 60000, StartedPrograms::kEndWithIt);
    ASSERT_EQ(run.outcome, CommandProcessorRun::Outcome::kExited)
        << run.failedCall << " error=" << run.error;
    EXPECT_EQ(run.exitCode, 0u);
    ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
    EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"), shell.string());
    EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.args"),
              "/c | one | two | three four | %KX_NONE%");
}

TEST_F(RunCommand, OneThatCannotBeStartedSaysWhichCallFailedAndWhy) {
    // A file that is there but is no program: nothing else is tried in its place.
    WriteFileBytes(outPath("not-a-program.exe"), "text");
    isolated.env().Set("ComSpec", out("not-a-program.exe"));
    const CommandProcessorRun run =
        RunCommandProcessor("exit 0", 60000, StartedPrograms::kOutliveIt);
    EXPECT_EQ(run.outcome, CommandProcessorRun::Outcome::kFailed);
    EXPECT_STREQ(run.failedCall, "CreateProcessW");
    EXPECT_EQ(run.error, static_cast<unsigned long>(ERROR_BAD_EXE_FORMAT));
}

// Without ComSpec it is the system's cmd.exe, by its full path: a cmd.exe in the caller's
// current folder is never the one that runs.
TEST_F(RunCommand, WithoutComSpecItIsCmdFromTheSystemFolder) {
    const fs::path planted = isolated.root().path() / "documents";
    InstallCompanion(planted / "cmd.exe");
    isolated.env().Unset("ComSpec");
    ASSERT_EQ(GetEnvironmentVariableW(L"ComSpec", nullptr, 0), 0u);
    CurrentFolderOverride inPlanted(planted);
    const CommandProcessorRun run =
        RunCommandProcessor("exit 9", 60000, StartedPrograms::kEndWithIt);
    ASSERT_EQ(run.outcome, CommandProcessorRun::Outcome::kExited)
        << run.failedCall << " error=" << run.error;
    EXPECT_EQ(run.exitCode, 9u);
    EXPECT_EQ(CompanionStarts(isolated.state()), 0);
}

TEST_F(RunCommand, StartsInTheSystemFolderAndLeavesTheCallersAlone) {
    const fs::path folder = isolated.root().path() / "documents";
    fs::create_directories(folder);
    CurrentFolderOverride inDocuments(folder);
    const std::wstring before = CurrentFolder();
    ASSERT_NE(Lower(before), Lower(SystemFolder()));
    const CommandProcessorRun run =
        RunCommandProcessor("cd > \"" + out("cd.txt") + "\"", 60000, StartedPrograms::kEndWithIt);
    ASSERT_EQ(run.outcome, CommandProcessorRun::Outcome::kExited);
    EXPECT_EQ(Lower(fs::path(ReadFileBytes(outPath("cd.txt"))).wstring()),
              Lower(SystemFolder() + L"\r\n"));
    EXPECT_EQ(CurrentFolder(), before);
}

// Whatever the caller holds under that name, in whatever case, the command processor sees it
// once, set to 1, and everything else as the caller has it; the caller keeps its own.
TEST_F(RunCommand, ChildAloneIsToldNotToSearchItsCurrentFolder) {
    struct Case {
        const char* name;  // what the caller holds, if anything
        const char* value;
    };
    const Case cases[] = {
        {nullptr, nullptr},
        {kNoSearch, "0"},
        {"nodefaultcurrentdirectoryinexepath", "yes"},
        {"NODEFAULTCURRENTDIRECTORYINEXEPATH", "1"},
    };
    isolated.env().Set("KX_PASSED", "through as it is");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? std::string(c.name) + "=" + c.value : "not set");
        EnvOverride caller;
        caller.Unset(kNoSearch);
        if (c.name != nullptr) {
            ASSERT_TRUE(SetEnvironmentVariableA(c.name, c.value));
        }
        const fs::path listing = outPath("set.txt");
        const CommandProcessorRun run = RunCommandProcessor("set > \"" + listing.string() + "\"",
                                                            60000, StartedPrograms::kEndWithIt);
        ASSERT_EQ(run.outcome, CommandProcessorRun::Outcome::kExited);
        std::vector<std::string> entries;
        bool passed = false;
        for (std::string line : SplitLines(ReadFileBytes(listing))) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            const std::string name = line.substr(0, line.find('='));
            if (_stricmp(name.c_str(), kNoSearch) == 0) {
                entries.push_back(line);
            }
            passed = passed || line == "KX_PASSED=through as it is";
        }
        EXPECT_EQ(entries, std::vector<std::string>{std::string(kNoSearch) + "=1"});
        EXPECT_TRUE(passed);

        char value[16] = {};
        const DWORD length = GetEnvironmentVariableA(kNoSearch, value, sizeof value);
        if (c.name == nullptr) {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
        } else {
            EXPECT_EQ(std::string(value, length), c.value);
        }
        SetEnvironmentVariableA(kNoSearch, nullptr);
    }
}

// ping stands in for a program the command starts: it holds the file the command processor
// sent its output to for as long as it runs. The bound leaves
// it time to start even on a busy machine.
TEST_F(RunCommand, BoundEndsTheCommandProcessorWithEverythingItStarted) {
    const fs::path held = outPath("held.txt");
    const DWORD start = GetTickCount();
    const CommandProcessorRun run =
        RunCommandProcessor("cmd /d /c ping -n 20 127.0.0.1 > \"" + held.string() + "\"", 4000,
                            StartedPrograms::kEndWithIt);
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(run.outcome, CommandProcessorRun::Outcome::kTimedOut);
    EXPECT_GE(elapsed, 3900u);
    EXPECT_LT(elapsed, 12000u);
    ASSERT_TRUE(fs::exists(held));
    EXPECT_TRUE(OpensExclusively(held)) << "something the command started still runs";
    // Whatever was left running ends by itself; wait for it so that the folder can go.
    FreedWithin(held, 30000);
}

// Here the command processor is ended and ping is not. Had the command processor lived on, it
// would write its second file once ping was done.
TEST_F(RunCommand, BoundEndsTheCommandProcessorAloneWhenWhatItStartsMustLive) {
    const fs::path held = outPath("held.txt");
    const fs::path after = outPath("after.txt");
    const CommandProcessorRun run = RunCommandProcessor(
        "ping -n 8 127.0.0.1 > \"" + held.string() + "\" & echo on > \"" + after.string() + "\"",
        4000, StartedPrograms::kOutliveIt);
    EXPECT_EQ(run.outcome, CommandProcessorRun::Outcome::kTimedOut);
    EXPECT_FALSE(OpensExclusively(held)) << "ping was ended with the command processor";
    ASSERT_TRUE(FreedWithin(held, 30000));
    ASSERT_NE(ReadFileBytes(held), "");
    Sleep(1500);
    EXPECT_FALSE(fs::exists(after)) << "the command processor ran on past its bound";
}

}  // namespace
}  // namespace kxtest
