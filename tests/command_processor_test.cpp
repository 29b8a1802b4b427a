// The command processor: which texts it takes as they stand, and how the plug-in starts it,
// both through the real plug-in under the stand-in host (never from the host's current
// folder, never with a program planted there, a line that names the cause when it cannot be
// started) and by RunCommandProcessor in this process, with the real command processor or the
// stand-in companion in its place (the command line, where it starts, the environment it
// sees, the status it ends with, and what is ended when the bound passes).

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

class CommandProcessor : public ::testing::Test {
  protected:
    void SetUp() override {
        isolated.SetPhotoshop("*", true);
        onPath = isolated.PutCompanionOnPath();
    }
    std::vector<std::string> Trace() const {
        return TraceMessages(isolated.bridgePath() / "kx_tolvane_filter_trace.log");
    }
    std::string home() const { return isolated.root().narrow() + "\\home"; }
    std::string source() const { return isolated.bridgeDir() + "\\source_from_photoshop.png"; }

    IsolatedEnvironment isolated;
    std::string onPath;
};

// The folder a user last opened a document from is often the host's current folder. Programs
// named as the plug-in's are put there; the command processor must find the real ones on PATH.
TEST_F(CommandProcessor, ProgramsPlantedInTheHostsCurrentFolderNeverRun) {
    const fs::path planted = MakeFolder(isolated.root(), "Downloads");
    // The stand-in companion records where it was started from, so it serves as the canary.
    InstallCompanion(planted / "powershell.exe");
    InstallCompanion(planted / "KX_Tolvane.exe");
    HostOptions options;
    options.currentFolder = planted;

    const ProcessResult run = RunHost({"3"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Trace(), ExpectedHandOverTrace(home(), source(), "1", "1",
                                             LaunchSucceeded(isolated.companionOnPath())));
    // The real stand-in PowerShell ran the export; the only program that recorded a start is
    // the companion on PATH.
    EXPECT_EQ(ReadLines(isolated.state() / "photoshop.log"),
              std::vector<std::string>{"saved " + source()});
    ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
    EXPECT_EQ(CompanionStarts(isolated.state()), 1);
    EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"), onPath + "\\KX_Tolvane.exe");
}

// The host's environment and current folder are its own: the plug-in changes neither.
TEST_F(CommandProcessor, HostsEnvironmentAndCurrentFolderAreLeftAlone) {
    const fs::path folder = MakeFolder(isolated.root(), "documents");
    HostOptions options;
    options.currentFolder = folder;
    options.reportProcess = true;
    const ProcessResult run = RunHost({"3", "5"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::vector<std::string> trace = Trace();
    EXPECT_NE(std::find(trace.begin(), trace.end(), LaunchSucceeded(isolated.companionOnPath())),
              trace.end());
    EXPECT_EQ(SplitLines(run.output).back(),
              "process folder=" + folder.string() + " NoDefaultCurrentDirectoryInExePath=unset");
}

// ComSpec names the command processor. One that is there but cannot be started, and is not
// one of those that give way to the system's own, is traced with the cause: a folder, which
// Wine refuses with error 6.
TEST_F(CommandProcessor, ComSpecThatCannotBeRunIsTracedWithTheCause) {
    const fs::path folder = isolated.root().path() / "cmd-folder.exe";
    fs::create_directories(folder);
    HostOptions options;
    options.environment = {{"ComSpec", folder.wstring()}};
    const ProcessResult run = RunHost({"3"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(SplitLines(run.output).back(), StartSelectorAnswered(1));
    // Each attempt to start the companion meets the same command processor. (A folder gives
    // error 6 under Wine; Windows would give 5, which gives way to the system's cmd.exe.)
    const std::string failedCall = "CreateProcessW error=" + std::to_string(ERROR_INVALID_HANDLE);
    EXPECT_EQ(Trace(),
              ExpectedHandOverTrace(
                  home(), source(), "0", "1", "Launch all methods failed",
                  {{"RunJsxInPhotoshop could not run the command processor: " + failedCall},
                   {},
                   {"LaunchKXTolvaneApp " + failedCall + ": " +
                    ExpectedStartCommand(isolated.companionOnPath())}}));
    EXPECT_FALSE(fs::exists(isolated.state() / "powershell.log"));
    EXPECT_FALSE(fs::exists(isolated.bridgePath() / "kx_bridge_exec.jsx"));
    EXPECT_FALSE(fs::exists(isolated.bridgePath() / "kx_bridge_exec.ps1"));
}

// As for the C runtime, a ComSpec that is not there gives way to the system's own command
// processor, and so does one that is there but is no program. One that is not an absolute
// path does too: a bare name, or one relative to the current folder of drive C:, would be
// looked for in the host's current folder, where a planted one waits.
TEST_F(CommandProcessor, ComSpecThatIsMissingRelativeOrNoProgramGivesWayToTheSystemsOwn) {
    const fs::path planted = MakeFolder(isolated.root(), "Downloads");
    ASSERT_EQ(planted.root_name(), fs::path("C:"));
    InstallCompanion(planted / "cmd.exe");
    const fs::path notAProgram = isolated.root().path() / "cmd-text.exe";
    WriteFileBytes(notAProgram, "this is no program");
    for (const std::wstring& comspec :
         {(isolated.root().path() / "no-cmd.exe").wstring(), notAProgram.wstring(),
          std::wstring(L"cmd.exe"), std::wstring(L"C:cmd.exe")}) {
        SCOPED_TRACE(fs::path(comspec).string());
        fs::remove_all(isolated.state());
        fs::create_directories(isolated.state());
        fs::remove_all(isolated.bridgePath());
        HostOptions options;
        options.environment = {{"ComSpec", comspec}};
        options.currentFolder = planted;
        ASSERT_EQ(RunHost({"3"}, options).exitCode, 0u);
        EXPECT_EQ(Trace(), ExpectedHandOverTrace(home(), source(), "1", "1",
                                                 LaunchSucceeded(isolated.companionOnPath())));
        EXPECT_EQ(ReadLines(isolated.state() / "photoshop.log"),
                  std::vector<std::string>{"saved " + source()});
        ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
        EXPECT_EQ(CompanionStarts(isolated.state()), 1);
        EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"), onPath + "\\KX_Tolvane.exe");
    }
}

// Wine's cmd honours neither the AutoRun nor the DelayedExpansion registry value, so what shows
// that both are turned off is the command line itself, as a command processor in ComSpec's
// place records it. That one hands the line on to the real cmd, so the run is a whole one.
TEST_F(CommandProcessor, EveryCommandLineTurnsOffAutoRunAndDelayedExpansion) {
    const fs::path comspec = RecordingComSpecPath();
    HostOptions options;
    options.environment = {{"ComSpec", comspec.wstring()}};
    const ProcessResult run = RunHost({"3"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Trace(), ExpectedHandOverTrace(home(), source(), "1", "1",
                                             LaunchSucceeded(isolated.companionOnPath())));
    const std::string head = comspec.string() + " /d /v:off /c ";
    EXPECT_EQ(ReadLines(isolated.state() / "comspec.log"),
              (std::vector<std::string>{
                  head + ExpectedExportCommand(isolated.bridgeDir() + "\\kx_bridge_exec.ps1"),
                  head + ExpectedStartCommand(isolated.companionOnPath())}));
    EXPECT_EQ(ReadLines(isolated.state() / "photoshop.log"),
              std::vector<std::string>{"saved " + source()});
    ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
    EXPECT_EQ(CompanionStarts(isolated.state()), 1);
}

// No console window opens in front of the host. Under Wine a command processor started without
// CREATE_NO_WINDOW shares the host's console, window and all, or has no console at all where
// the host has none; with it, it has a console of its own, and that console has no window.
TEST_F(CommandProcessor, CommandProcessorHasAConsoleOfItsOwnWithNoWindow) {
    HostOptions options;
    options.environment = {{"ComSpec", RecordingComSpecPath().wstring()}};
    ASSERT_EQ(RunHost({"3"}, options).exitCode, 0u);
    EXPECT_EQ(Trace().back(), LaunchSucceeded(isolated.companionOnPath()));
    // The export's command processor, then the launch's.
    EXPECT_EQ(ReadLines(isolated.state() / "console.log"),
              std::vector<std::string>(2, "console=yes window=no"));
}

// With the file APIs in OEM mode the bridge folder's bytes are in code page 437, where 0x92 is
// the letter Æ; Windows PowerShell reads the script in 1252, where 0x92 is a closing quote.
TEST_F(CommandProcessor, QuoteInTheAnsiCodePageIsDoubledInOemMode) {
    ASSERT_EQ(GetOEMCP(), 437u);
    ASSERT_EQ(GetACP(), 1252u);
    HostOptions options;
    options.oemFileApis = true;
    const fs::path appData = isolated.root().path() / L"\u00c6lfred";
    options.environment = {{"APPDATA", appData.wstring()}};
    ASSERT_EQ(RunHost({"3"}, options).exitCode, 0u);
    const std::vector<std::string> runner = ReadLines(isolated.state() / "runner_1.ps1");
    ASSERT_EQ(runner.size(), SplitLines(ExpectedRunnerScript("")).size());
    EXPECT_EQ(runner[1], "$jsxPath = '" + isolated.root().narrow() +
                             "\\\x92\x92lfred\\KX_Tolvane\\ps_bridge\\kx_bridge_exec.jsx'");
    // PowerShell took the literal whole: what it asked Photoshop to run is a file, not code.
    // (It names the folder as 1252 reads the bytes, which is not the one the file is in.) The
    // Photoshop that answered failed to run it, so no other is asked.
    const std::vector<std::string> asked = ReadLines(isolated.state() / "photoshop.log");
    EXPECT_EQ(asked, std::vector<std::string>{"error: cannot read the JSX file"});
}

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
TEST_F(RunCommand, CommandLineIsComSpecThenItsSwitchesThenTheTextAsItStands) {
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
              "/d | /v:off | /c | one | two | three four | %KX_NONE%");
}

TEST_F(RunCommand, OneThatCannotBeStartedSaysWhichCallFailedAndWhy) {
    // A folder, which Wine refuses with error 6: nothing else is tried in its place.
    fs::create_directories(outPath("folder.exe"));
    isolated.env().Set("ComSpec", out("folder.exe"));
    const CommandProcessorRun run =
        RunCommandProcessor("exit 0", 60000, StartedPrograms::kOutliveIt);
    EXPECT_EQ(run.outcome, CommandProcessorRun::Outcome::kFailed);
    EXPECT_STREQ(run.failedCall, "CreateProcessW");
    EXPECT_EQ(run.error, static_cast<unsigned long>(ERROR_INVALID_HANDLE));
}

// Each of these gives way to cmd.exe in the system folder, which runs the command; the cmd.exe
// planted in the caller's current folder, which is the current folder of drive C: too, never
// runs.
TEST_F(RunCommand, ComSpecThatCannotServeGivesWayToTheSystemsOwn) {
    const fs::path planted = isolated.root().path() / "documents";
    InstallCompanion(planted / "cmd.exe");
    ASSERT_EQ(planted.root_name(), fs::path("C:"));
    WriteFileBytes(outPath("not-a-program.exe"), "text");
    CurrentFolderOverride inPlanted(planted);
    for (const std::string& comspec :
         {out("not-a-program.exe"), out("missing.exe"), out("missing") + "\\cmd.exe",
          std::string("cmd.exe"), std::string("C:cmd.exe"), std::string("C:.\\cmd.exe"),
          std::string(".\\cmd.exe")}) {
        isolated.env().Set("ComSpec", comspec);
        const CommandProcessorRun run =
            RunCommandProcessor("exit 9", 60000, StartedPrograms::kEndWithIt);
        ASSERT_EQ(run.outcome, CommandProcessorRun::Outcome::kExited)
            << comspec << ": " << run.failedCall << " error=" << run.error;
        EXPECT_EQ(run.exitCode, 9u) << comspec;
    }
    EXPECT_EQ(CompanionStarts(isolated.state()), 0);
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

// Here nothing is ended: the bound only stops the wait. The command processor lives on and
// writes its second file once ping is done.
TEST_F(RunCommand, BoundLeavesTheCommandProcessorAloneWhenWhatItStartsMustLive) {
    const fs::path held = outPath("held.txt");
    const fs::path after = outPath("after.txt");
    const DWORD start = GetTickCount();
    const CommandProcessorRun run = RunCommandProcessor(
        "ping -n 8 127.0.0.1 > \"" + held.string() + "\" & echo on > \"" + after.string() + "\"",
        4000, StartedPrograms::kOutliveIt);
    const DWORD elapsed = GetTickCount() - start;
    EXPECT_EQ(run.outcome, CommandProcessorRun::Outcome::kTimedOut);
    EXPECT_GE(elapsed, 3900u);
    EXPECT_LT(elapsed, 6000u) << "it waited past its bound";
    EXPECT_FALSE(OpensExclusively(held)) << "ping was ended at the bound";
    EXPECT_FALSE(fs::exists(after));
    ASSERT_TRUE(FreedWithin(held, 30000));
    ASSERT_NE(ReadFileBytes(held), "");
    for (int waited = 0; !fs::exists(after) && waited < 10000; waited += 100) {
        Sleep(100);
    }
    EXPECT_TRUE(fs::exists(after)) << "the command processor was ended at the bound";
}

TEST(LiteralText, CommandProcessorWouldTakeOnlyTheseAsTheyStand) {
    EnvOverride env;
    env.Set("KX_DEFINED", "C:\\elsewhere");
    env.Unset("KX_UNDEFINED");
    struct Case {
        const char* text;
        bool literal;
    };
    const Case cases[] = {
        {"C:\\Users\\user\\AppData\\Local", true},
        {"C:\\a & b ^ c | d < e > f (g) 'h' !i", true},  // all ordinary inside double quotes
        {"C:\\x\"", false},
        {"C:\\x\ry", false},
        {"C:\\x\ny", false},
        {"%KX_DEFINED%", false},
        {"C:\\%kx_defined%\\y", false},  // names are case-insensitive
        {"%KX_DEFINED:~0,2%", false},    // substring form
        {"%KX_DEFINED:C=D%", false},     // substitution form
        {"%KX_UNDEFINED%", true},        // left as it stands
        {"100% sure", true},
        {"%%", true},
        {"50%KX_DEFINED", true},               // never closed
        {"%KX_UNDEFINED%KX_DEFINED%", false},  // the second % opens a reference of its own
        {"%KX_DEFINED %", true},
        {"%CD%", false},  // built into the command processor
        {"%date%", false},
        {"%RANDOM%", false},
        {"%ERRORLEVEL%", false},
        {"%TIME%", false},
        {"%cmdextversion%", false},
        {"%HIGHESTNUMANODENUMBER%", false},
        {"%Random:~0,1%", false},
        {"%CMDCMDLINE%", false},
        {"%__CD__%", false},
        {"%__APPDIR__%", false},
        {"%=ExitCode%", false},
        {"%=ExitCodeAscii%", false},
        {"%=C:%", false},  // the current folder of a drive
        {"%=D:%", false},
        {"%NoDefaultCurrentDirectoryInExePath%", false},  // set for the command processor
        {"%=%", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsLiteralForCommandProcessor(c.text), c.literal) << c.text;
    }
}

}  // namespace
}  // namespace kxtest
