// Whole filter runs: the real plug-in loaded by the stand-in host, exporting through the real
// command processor and the stand-in PowerShell and Photoshop, then starting the stand-in
// companion application from wherever a test installed it.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kxtest {
namespace {

class HandOver : public ::testing::Test {
  protected:
    void SetUp() override { Photoshop("*", true); }

    void Photoshop(const std::string& answering, bool documentOpen) {
        isolated.SetPhotoshop(answering, documentOpen);
    }
    std::string Folder(const std::string& name) const { return MakeFolder(isolated.root(), name); }

    // The companion found only by its bare name, through PATH.
    void InstallCompanionOnPath() { isolated.PutCompanionOnPath(); }
    std::string CompanionRecord(const char* suffix) const {
        return ReadFileBytes(state() / (std::string("companion_1.") + suffix));
    }

    fs::path state() const { return isolated.state(); }
    fs::path bridge() const { return isolated.bridgePath(); }
    std::string home() const { return isolated.root().narrow() + "\\home"; }
    std::string sourcePath() const { return isolated.bridgeDir() + "\\source_from_photoshop.png"; }
    std::vector<std::string> Trace() const {
        return TraceMessages(bridge() / "kx_tolvane_filter_trace.log");
    }
    std::vector<std::string> HandOverTrace(const char* exported, const std::string& last,
                                           const HandOverCauses& causes = {}) const {
        return ExpectedHandOverTrace(home(), sourcePath(), exported, "1", last, causes);
    }
    bool NoScriptsLeft() const {
        return !fs::exists(bridge() / "kx_bridge_exec.jsx") &&
               !fs::exists(bridge() / "kx_bridge_exec.ps1");
    }

    IsolatedEnvironment isolated;
};

TEST_F(HandOver, FilterRunCarriesTheDocumentToTheCompanion) {
    const std::string local = Folder("local");
    isolated.env().Set("LOCALAPPDATA", local);
    const std::string exe = local + "\\Programs\\KX_Tolvane\\KX_Tolvane.exe";
    InstallCompanion(exe);

    const ProcessResult run = RunHost({"1", "2", "3", "5"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(SplitLines(run.output),
              (std::vector<std::string>{
                  "entry=PluginMain", "call 1 selector=1 result=0 changed=none data=same",
                  "call 2 selector=2 result=0 changed=60-63:00000000 data=same",
                  StartSelectorAnswered(3), "call 4 selector=5 result=0 changed=none data=same"}));

    std::vector<std::string> expected{"PluginMain selector=1 HOME=" + home(),
                                      "PluginMain selector=2 HOME=" + home()};
    for (const std::string& line : HandOverTrace("1", LaunchSucceeded(exe))) {
        expected.push_back(line);
    }
    // The hand-over runs beside the host's thread, so the finish call's line may come before
    // its lines, but never before the start call's.
    std::vector<std::string> trace = Trace();
    const std::string finish = "PluginMain selector=5 HOME=" + home();
    const auto finishAt = std::find(trace.begin(), trace.end(), finish);
    ASSERT_NE(finishAt, trace.end());
    EXPECT_GT(finishAt - trace.begin(), 2);
    trace.erase(finishAt);
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(ReadFileBytes(bridge() / "plugin_trace.log"),
              ReadFileBytes(bridge() / "kx_tolvane_filter_trace.log"));

    EXPECT_EQ(ReadFileBytes(fs::path(sourcePath())).substr(0, 8), "\x89PNG\r\n\x1a\n");
    const std::string context = ReadFileBytes(bridge() / "launch_context.json");
    EXPECT_NE(context.find("\"sourcePath\": \"" + EscapeForJson(sourcePath()) + "\",\n"),
              std::string::npos)
        << context;
    ASSERT_TRUE(WaitForCompanion(state(), 1));
    EXPECT_EQ(CompanionStarts(state()), 1);
    EXPECT_EQ(CompanionRecord("args"), "--kx-from-photoshop");
    EXPECT_EQ(CompanionRecord("exe"), exe);
    // What the companion found when it started is the finished context.
    EXPECT_EQ(CompanionRecord("context"), context);
    EXPECT_TRUE(NoScriptsLeft());
    // What PowerShell ran is the runner script, whole, and Photoshop the export script.
    EXPECT_EQ(ReadFileBytes(state() / "runner_1.ps1"),
              ExpectedRunnerScript(isolated.bridgeDir() + "\\kx_bridge_exec.jsx"));
    EXPECT_EQ(ReadFileBytes(state() / "ran_1.jsx"),
              ExpectedExportScript(DoubleBackslashes(sourcePath())));
    // The one export ran on a duplicate; nothing else was asked of Photoshop.
    EXPECT_EQ(ReadLines(state() / "photoshop.log"),
              std::vector<std::string>{"saved " + sourcePath()});
}

struct LaunchCase {
    const char* what;
    const char* localAppData;  // "" : unset; a folder name under the test's root otherwise
    const char* programFiles;
    const char* programFilesX86;
    // The places that hold the companion: a variable's name, or PATH for the bare name.
    std::vector<std::string> installedUnder;
    const char* expectedUnder;  // the one that must start it; "" for none
    bool trailingBackslash;     // on every variable's value
};

void PrintTo(const LaunchCase& c, std::ostream* out) {
    *out << c.what;
}

class Launcher : public HandOver, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(Launcher, StartsTheFirstCandidateThatIsThere) {
    const LaunchCase& c = GetParam();
    auto installed = [&](const std::string& place) {
        return std::find(c.installedUnder.begin(), c.installedUnder.end(), place) !=
               c.installedUnder.end();
    };
    struct Location {
        const char* variable;
        const char* folder;
        const char* relative;
    };
    const Location locations[] = {
        {"LOCALAPPDATA", c.localAppData, "Programs\\KX_Tolvane\\KX_Tolvane.exe"},
        {"ProgramFiles", c.programFiles, "KX_Tolvane\\KX_Tolvane.exe"},
        {"ProgramFiles(x86)", c.programFilesX86, "KX_Tolvane\\KX_Tolvane.exe"},
    };
    std::string expectedExe;
    // A place that does not hold the program gets no attempt, and neither does the bare name
    // when it leads to none.
    for (const Location& location : locations) {
        if (*location.folder == '\0') {
            continue;
        }
        const std::string folder = Folder(location.folder);
        isolated.env().Set(location.variable, folder + (c.trailingBackslash ? "\\" : ""));
        const std::string exe = folder + "\\" + location.relative;
        if (installed(location.variable)) {
            InstallCompanion(exe);
        }
        if (location.variable == std::string(c.expectedUnder)) {
            expectedExe = exe;
        }
    }
    if (installed("PATH")) {
        InstallCompanionOnPath();
    }
    if (c.expectedUnder == std::string("PATH")) {
        expectedExe = isolated.companionOnPath();
    }

    // A job this test runs in would hold every program it starts, the companion too.
    BOOL testInJob = TRUE;
    ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &testInJob));
    ASSERT_FALSE(testInJob);

    const ProcessResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_EQ(SplitLines(run.output).back(), StartSelectorAnswered(1));
    if (expectedExe.empty()) {
        EXPECT_EQ(Trace(), HandOverTrace("1", "Launch all methods failed"));
        EXPECT_EQ(CompanionStarts(state()), 0);
        return;
    }
    EXPECT_EQ(Trace(), HandOverTrace("1", LaunchSucceeded(expectedExe)));
    ASSERT_TRUE(WaitForCompanion(state(), 1));
    EXPECT_EQ(CompanionStarts(state()), 1);
    EXPECT_EQ(CompanionRecord("args"), "--kx-from-photoshop");
    // The companion keeps running after the command processor that started it, and after the
    // host: it is held in no job that could end it with either.
    EXPECT_EQ(CompanionRecord("job"), "in no job");
    EXPECT_EQ(CompanionRecord("exe"), expectedExe);
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, Launcher,
    ::testing::Values(
        LaunchCase{"installed everywhere: local programs win",
                   "local",
                   "pf",
                   "pf86",
                   {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)", "PATH"},
                   "LOCALAPPDATA",
                   false},
        LaunchCase{"program files before the 32-bit ones",
                   "local",
                   "pf",
                   "pf86",
                   {"ProgramFiles", "ProgramFiles(x86)", "PATH"},
                   "ProgramFiles",
                   false},
        LaunchCase{"only the 32-bit program files",
                   "local",
                   "pf",
                   "pf86",
                   {"ProgramFiles(x86)"},
                   "ProgramFiles(x86)",
                   false},
        LaunchCase{"the places before the bare name",
                   "",
                   "",
                   "pf86",
                   {"ProgramFiles(x86)", "PATH"},
                   "ProgramFiles(x86)",
                   false},
        LaunchCase{"bare name on PATH, nothing set", "", "", "", {"PATH"}, "PATH", false},
        LaunchCase{
            "bare name after the places fail", "local", "pf", "pf86", {"PATH"}, "PATH", false},
        LaunchCase{"same folder twice, then PATH", "", "same", "same", {"PATH"}, "PATH", false},
        LaunchCase{"trailing backslashes are not doubled",
                   "local",
                   "pf",
                   "pf86",
                   {"LOCALAPPDATA", "ProgramFiles"},
                   "LOCALAPPDATA",
                   true},
        LaunchCase{"trailing backslash on program files",
                   "",
                   "pf",
                   "",
                   {"ProgramFiles"},
                   "ProgramFiles",
                   true},
        LaunchCase{"nowhere at all", "local", "pf", "pf86", {}, "", false},
        LaunchCase{"nowhere, nothing set", "", "", "", {}, "", false}));

TEST_F(HandOver, ExportFailuresStillWriteTheContextAndStartTheCompanion) {
    struct Case {
        const char* what;
        const char* answering;
        bool documentOpen;
        const char* exitStatus;
        const char* traced;
    };
    const Case cases[] = {
        {"no document open", "*", false, "",
         "RunJsxInPhotoshop exit=4: no document is open in Photoshop"},
        {"no Photoshop answering", "", true, "",
         "RunJsxInPhotoshop exit=2: no Photoshop could be reached"},
        {"PowerShell failing", "*", true, "1",
         "RunJsxInPhotoshop exit=1: PowerShell stopped before the runner script's end (a policy "
         "refused it, or it could not be read)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fs::path(isolated.appData()));
        fs::remove_all(state());
        fs::create_directories(state());
        Photoshop(c.answering, c.documentOpen);
        isolated.env().Set("KX_STANDIN_EXIT", c.exitStatus);
        InstallCompanionOnPath();

        const ProcessResult run = RunHost({"3"});
        EXPECT_EQ(SplitLines(run.output).back(), StartSelectorAnswered(1));
        EXPECT_EQ(Trace(), HandOverTrace("0", LaunchSucceeded(isolated.companionOnPath()),
                                         {{c.traced}, {}, {}}));
        if (c.exitStatus[0] == '\0') {
            EXPECT_FALSE(fs::exists(fs::path(sourcePath())));
        }
        ASSERT_TRUE(WaitForCompanion(state(), 1));
        EXPECT_EQ(CompanionRecord("context"), ReadFileBytes(bridge() / "launch_context.json"));
        EXPECT_NE(CompanionRecord("context").find("source_from_photoshop.png"), std::string::npos);
        EXPECT_TRUE(NoScriptsLeft());
    }
}

TEST_F(HandOver, UnwritableBridgeFolderStillStartsTheCompanion) {
    WriteFileBytes(fs::path(isolated.appData()), "in the way");
    InstallCompanionOnPath();

    const ProcessResult run = RunHost({"2", "3", "4", "5"});
    ASSERT_EQ(run.exitCode, 0u);
    const std::vector<std::string> lines = SplitLines(run.output);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], StartSelectorAnswered(2));
    EXPECT_EQ(ReadFileBytes(fs::path(isolated.appData())), "in the way");
    // No script could be written, so Photoshop was never asked.
    EXPECT_FALSE(fs::exists(state() / "powershell.log"));
    ASSERT_TRUE(WaitForCompanion(state(), 1));
    EXPECT_EQ(CompanionStarts(state()), 1);
    EXPECT_FALSE(fs::exists(state() / "companion_1.context"));
}

TEST_F(HandOver, ContinueSelectorNeverHandsOver) {
    InstallCompanionOnPath();
    const ProcessResult run = RunHost({"4", "4"});
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"PluginMain selector=4 HOME=" + home(),
                                                 "PluginMain selector=4 HOME=" + home()}));
    EXPECT_FALSE(fs::exists(state() / "powershell.log"));
    EXPECT_EQ(CompanionStarts(state()), 0);
    EXPECT_FALSE(fs::exists(bridge() / "launch_context.json"));
}

TEST_F(HandOver, EveryStartSelectorHandsOverAgain) {
    InstallCompanionOnPath();
    const ProcessResult run = RunHost({"3", "3"});
    ASSERT_EQ(run.exitCode, 0u);
    // The second start's line comes as soon as the host calls, whether the first hand-over is
    // over or not; the hand-overs themselves follow one another whole. A second start that
    // comes before the first hand-over has even taken its lock (a busy machine) joins it
    // instead, since that one has not yet exported anything: then one whole hand-over.
    std::vector<std::string> trace = Trace();
    const std::string joined = "PluginMain hand-over joins the one waiting in this bridge folder";
    const bool join = std::count(trace.begin(), trace.end(), joined) == 1;
    trace.erase(std::remove(trace.begin(), trace.end(), joined), trace.end());
    const size_t handOvers = join ? 1 : 2;
    ASSERT_EQ(trace.size(), 2 + 5 * handOvers);
    std::vector<std::string> once = HandOverTrace("1", LaunchSucceeded(isolated.companionOnPath()));
    const std::string start = once.front();
    EXPECT_EQ(trace.front(), start);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), start), 2);
    trace.erase(std::remove(trace.begin(), trace.end(), start), trace.end());
    once.erase(once.begin());
    ASSERT_EQ(trace.size(), 5 * handOvers);
    for (size_t at = 0; at < trace.size(); at += 5) {
        EXPECT_EQ(std::vector<std::string>(trace.begin() + at, trace.begin() + at + 5), once);
    }
    ASSERT_TRUE(WaitForCompanion(state(), static_cast<int>(handOvers)));
    EXPECT_EQ(CompanionStarts(state()), static_cast<int>(handOvers));
    EXPECT_EQ(ReadLines(state() / "powershell.log").size(), handOvers);
}

}  // namespace
}  // namespace kxtest
