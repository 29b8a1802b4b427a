// How the plug-in starts the command processor, through the real plug-in under the stand-in
// host: never from the host's current folder, never with a program planted there, and with a
// line that names the cause when it cannot be started at all.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kxtest {
namespace {

class CommandProcessor : public ::testing::Test {
  protected:
    void SetUp() override {
        isolated.env().Set("KX_STANDIN_PROGIDS", "*");
        isolated.env().Set("KX_STANDIN_DOCUMENT", "1");
        onPath = MakeFolder(isolated.root(), "on-path");
        InstallCompanion(fs::path(onPath) / "KX_Tolvane.exe");
        isolated.SetSearchPath(onPath);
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
    EXPECT_EQ(Trace(),
              ExpectedHandOverTrace(home(), source(), "1", "1", LaunchSucceeded("KX_Tolvane.exe")));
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
    EXPECT_EQ(Trace()[5], LaunchSucceeded("KX_Tolvane.exe"));
    EXPECT_EQ(SplitLines(run.output).back(),
              "process folder=" + folder.string() + " NoDefaultCurrentDirectoryInExePath=unset");
}

// ComSpec names the command processor. One that is not there gives way to the system's own,
// as it does for the C runtime; one that is there but cannot be run is traced with the cause.
TEST_F(CommandProcessor, ComSpecThatCannotBeRunIsTracedWithTheCause) {
    const fs::path notAProgram = isolated.root().path() / "cmd-text.exe";
    WriteFileBytes(notAProgram, "this is no program");
    HostOptions options;
    options.environment = {{"ComSpec", notAProgram.wstring()}};
    const ProcessResult run = RunHost({"3"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(SplitLines(run.output).back(), StartSelectorAnswered(1));
    std::vector<std::string> expected =
        ExpectedHandOverTrace(home(), source(), "0", "1", "Launch all methods failed");
    expected.insert(expected.begin() + 2,
                    "RunJsxInPhotoshop could not run the command processor: CreateProcessW "
                    "error=" +
                        std::to_string(ERROR_BAD_EXE_FORMAT));
    EXPECT_EQ(Trace(), expected);
    EXPECT_FALSE(fs::exists(isolated.state() / "powershell.log"));
    EXPECT_FALSE(fs::exists(isolated.bridgePath() / "kx_bridge_exec.jsx"));
    EXPECT_FALSE(fs::exists(isolated.bridgePath() / "kx_bridge_exec.ps1"));
}

TEST_F(CommandProcessor, ComSpecThatIsMissingOrRelativeGivesWayToTheSystemsOwn) {
    const fs::path planted = MakeFolder(isolated.root(), "Downloads");
    // A bare name would be looked for in the host's current folder first.
    InstallCompanion(planted / "cmd.exe");
    for (const std::wstring& comspec :
         {(isolated.root().path() / "no-cmd.exe").wstring(), std::wstring(L"cmd.exe")}) {
        SCOPED_TRACE(fs::path(comspec).string());
        fs::remove_all(isolated.state());
        fs::create_directories(isolated.state());
        fs::remove_all(isolated.bridgePath());
        HostOptions options;
        options.environment = {{"ComSpec", comspec}};
        options.currentFolder = planted;
        ASSERT_EQ(RunHost({"3"}, options).exitCode, 0u);
        EXPECT_EQ(Trace(), ExpectedHandOverTrace(home(), source(), "1", "1",
                                                 LaunchSucceeded("KX_Tolvane.exe")));
        ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
        EXPECT_EQ(CompanionStarts(isolated.state()), 1);
        EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"), onPath + "\\KX_Tolvane.exe");
    }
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
    ASSERT_EQ(runner.size(), 16u);
    EXPECT_EQ(runner[1], "$jsxPath = '" + isolated.root().narrow() +
                             "\\\x92\x92lfred\\KX_Tolvane\\ps_bridge\\kx_bridge_exec.jsx'");
    // PowerShell took the literal whole: what it asked Photoshop to run is a file, not code.
    // (It names the folder as 1252 reads the bytes, which is not the one the file is in.)
    const std::vector<std::string> asked = ReadLines(isolated.state() / "photoshop.log");
    EXPECT_EQ(asked, std::vector<std::string>(11, "error: cannot read the JSX file"));
}

}  // namespace
}  // namespace kxtest
