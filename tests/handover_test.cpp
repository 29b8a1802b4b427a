// Whole filter runs: the real plug-in loaded by the stand-in host, exporting through the real
// command processor and the stand-in PowerShell and Photoshop, then starting the stand-in
// companion application from wherever a test installed it.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kxtest {
namespace {

constexpr char kRectsEmptied[] =
    "64-71:0000000000000000,76-83:0000000000000000,116-123:0000000000000000";

std::string StartCommand(const std::string& exe) {
    return "start \"\" \"" + exe + "\" --kx-from-photoshop >NUL 2>&1";
}

class HandOver : public ::testing::Test {
  protected:
    void SetUp() override { Photoshop("*", true); }

    void SetSearchPath(const std::string& extraFolder) { isolated.SetSearchPath(extraFolder); }
    void Photoshop(const std::string& answering, bool documentOpen) {
        isolated.env().Set("KX_STANDIN_PROGIDS", answering);
        isolated.env().Set("KX_STANDIN_DOCUMENT", documentOpen ? "1" : "0");
    }
    // A folder for an install location; the companion is copied in only when asked.
    std::string Folder(const std::string& name) const {
        const fs::path folder = isolated.root().path() / name;
        fs::create_directories(folder);
        return folder.string();
    }
    void InstallCompanion(const fs::path& exe) const {
        fs::create_directories(exe.parent_path());
        fs::copy_file(BinDir() / "standin-companion" / "KX_Tolvane.exe", exe,
                      fs::copy_options::overwrite_existing);
    }

    // The companion found only by its bare name, through PATH.
    void InstallCompanionOnPath() {
        const std::string onPath = Folder("on-path");
        InstallCompanion(fs::path(onPath) / "KX_Tolvane.exe");
        SetSearchPath(onPath);
    }

    // start returns once the program is under way, so its record comes a little later.
    bool WaitForCompanion(int n) const {
        const fs::path done = state() / ("companion_" + std::to_string(n) + ".done");
        for (int waited = 0; waited < 20000; waited += 50) {
            if (fs::exists(done)) {
                return true;
            }
            Sleep(50);
        }
        return false;
    }
    int CompanionStarts() const {
        Sleep(300);  // time for a second start to show, were there one
        int n = 0;
        while (fs::exists(state() / ("companion_" + std::to_string(n + 1) + ".args"))) {
            ++n;
        }
        return n;
    }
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
    std::vector<std::string> HandOverTrace(const char* exported, const std::string& last) const {
        return {"PluginMain selector=3 HOME=" + home(),
                "PreparePhotoshopBridgeContext source=" + sourcePath(),
                std::string("ExportActivePhotoshopDocumentToPng result=") + exported,
                "launch_context_exists=1",
                "LaunchKXTolvaneApp begin",
                last};
    }
    bool NoScriptsLeft() const {
        return !fs::exists(bridge() / "kx_bridge_exec.jsx") &&
               !fs::exists(bridge() / "kx_bridge_exec.ps1");
    }
    std::string ExpectedStartLine() const {
        return std::string("call 1 selector=3 result=0 changed=") + kRectsEmptied + " data=same";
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
                  std::string("call 3 selector=3 result=0 changed=") + kRectsEmptied + " data=same",
                  "call 4 selector=5 result=0 changed=none data=same"}));

    std::vector<std::string> expected{"PluginMain selector=1 HOME=" + home(),
                                      "PluginMain selector=2 HOME=" + home()};
    for (const std::string& line :
         HandOverTrace("1", "Launch preferred success: " + StartCommand(exe))) {
        expected.push_back(line);
    }
    expected.push_back("PluginMain selector=5 HOME=" + home());
    EXPECT_EQ(Trace(), expected);
    EXPECT_EQ(ReadFileBytes(bridge() / "plugin_trace.log"),
              ReadFileBytes(bridge() / "kx_tolvane_filter_trace.log"));

    EXPECT_EQ(ReadFileBytes(fs::path(sourcePath())).substr(0, 8), "\x89PNG\r\n\x1a\n");
    const std::string context = ReadFileBytes(bridge() / "launch_context.json");
    EXPECT_NE(context.find("\"sourcePath\": \"" + EscapeForJson(sourcePath()) + "\",\n"),
              std::string::npos)
        << context;
    ASSERT_TRUE(WaitForCompanion(1));
    EXPECT_EQ(CompanionStarts(), 1);
    EXPECT_EQ(CompanionRecord("args"), "--kx-from-photoshop");
    EXPECT_EQ(CompanionRecord("exe"), exe);
    // What the companion found when it started is the finished context.
    EXPECT_EQ(CompanionRecord("context"), context);
    EXPECT_TRUE(NoScriptsLeft());
    // The one export ran on a duplicate; nothing else was asked of Photoshop.
    EXPECT_EQ(ReadLines(state() / "photoshop.log"),
              std::vector<std::string>{"saved " + sourcePath()});
}

struct LaunchCase {
    const char* what;
    const char* localAppData;  // "" : unset; a folder name under the test's root otherwise
    const char* programFiles;
    const char* programFilesX86;
    const char* installedUnder;  // the variable whose place holds the companion, "PATH", or ""
    bool trailingBackslash;      // on every variable's value
};

void PrintTo(const LaunchCase& c, std::ostream* out) {
    *out << c.what;
}

class Launcher : public HandOver, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(Launcher, StartsTheFirstCandidateThatIsThere) {
    const LaunchCase& c = GetParam();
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
    for (const Location& location : locations) {
        if (*location.folder == '\0') {
            continue;
        }
        const std::string folder = Folder(location.folder);
        isolated.env().Set(location.variable, folder + (c.trailingBackslash ? "\\" : ""));
        if (std::string(c.installedUnder) == location.variable) {
            expectedExe = folder + "\\" + location.relative;
            InstallCompanion(expectedExe);
        }
    }
    if (std::string(c.installedUnder) == "PATH") {
        InstallCompanionOnPath();
        expectedExe = "KX_Tolvane.exe";
    }

    const ProcessResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_EQ(SplitLines(run.output).back(), ExpectedStartLine());
    if (expectedExe.empty()) {
        EXPECT_EQ(Trace(), HandOverTrace("1", "Launch all methods failed"));
        EXPECT_EQ(CompanionStarts(), 0);
        return;
    }
    EXPECT_EQ(Trace(),
              HandOverTrace("1", "Launch preferred success: " + StartCommand(expectedExe)));
    ASSERT_TRUE(WaitForCompanion(1));
    EXPECT_EQ(CompanionStarts(), 1);
    EXPECT_EQ(CompanionRecord("args"), "--kx-from-photoshop");
    if (expectedExe != "KX_Tolvane.exe") {
        EXPECT_EQ(CompanionRecord("exe"), expectedExe);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, Launcher,
    ::testing::Values(
        LaunchCase{"local programs first", "local", "pf", "pf86", "LOCALAPPDATA", false},
        LaunchCase{"program files next", "local", "pf", "pf86", "ProgramFiles", false},
        LaunchCase{"only the 32-bit program files", "local", "pf", "pf86", "ProgramFiles(x86)",
                   false},
        LaunchCase{"bare name on PATH, nothing set", "", "", "", "PATH", false},
        LaunchCase{"bare name after the places fail", "local", "pf", "pf86", "PATH", false},
        LaunchCase{"same folder twice, then PATH", "", "same", "same", "PATH", false},
        LaunchCase{"trailing backslashes are not doubled", "local", "pf", "pf86", "LOCALAPPDATA",
                   true},
        LaunchCase{"trailing backslash on program files", "", "pf", "", "ProgramFiles", true},
        LaunchCase{"nowhere at all", "local", "pf", "pf86", "", false},
        LaunchCase{"nowhere, nothing set", "", "", "", "", false}));

TEST_F(HandOver, ExportFailuresStillWriteTheContextAndStartTheCompanion) {
    struct Case {
        const char* what;
        const char* answering;
        bool documentOpen;
        const char* exitStatus;
    };
    const Case cases[] = {
        {"no document open", "*", false, ""},
        {"no Photoshop answering", "", true, ""},
        {"PowerShell failing", "*", true, "1"},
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
        EXPECT_EQ(SplitLines(run.output).back(), ExpectedStartLine());
        EXPECT_EQ(Trace(), HandOverTrace(
                               "0", "Launch preferred success: " + StartCommand("KX_Tolvane.exe")));
        if (c.exitStatus[0] == '\0') {
            EXPECT_FALSE(fs::exists(fs::path(sourcePath())));
        }
        ASSERT_TRUE(WaitForCompanion(1));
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
    EXPECT_EQ(lines[2],
              std::string("call 2 selector=3 result=0 changed=") + kRectsEmptied + " data=same");
    EXPECT_EQ(ReadFileBytes(fs::path(isolated.appData())), "in the way");
    // No script could be written, so Photoshop was never asked.
    EXPECT_FALSE(fs::exists(state() / "powershell.log"));
    ASSERT_TRUE(WaitForCompanion(1));
    EXPECT_EQ(CompanionStarts(), 1);
    EXPECT_FALSE(fs::exists(state() / "companion_1.context"));
}

TEST_F(HandOver, ContinueSelectorNeverHandsOver) {
    InstallCompanionOnPath();
    const ProcessResult run = RunHost({"4", "4"});
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"PluginMain selector=4 HOME=" + home(),
                                                 "PluginMain selector=4 HOME=" + home()}));
    EXPECT_FALSE(fs::exists(state() / "powershell.log"));
    EXPECT_EQ(CompanionStarts(), 0);
    EXPECT_FALSE(fs::exists(bridge() / "launch_context.json"));
}

TEST_F(HandOver, EveryStartSelectorHandsOverAgain) {
    InstallCompanionOnPath();
    const ProcessResult run = RunHost({"3", "3"});
    ASSERT_EQ(run.exitCode, 0u);
    const std::vector<std::string> trace = Trace();
    ASSERT_EQ(trace.size(), 12u);
    const std::vector<std::string> once =
        HandOverTrace("1", "Launch preferred success: " + StartCommand("KX_Tolvane.exe"));
    EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 6), once);
    EXPECT_EQ(std::vector<std::string>(trace.begin() + 6, trace.end()), once);
    ASSERT_TRUE(WaitForCompanion(2));
    EXPECT_EQ(CompanionStarts(), 2);
    EXPECT_EQ(ReadLines(state() / "powershell.log").size(), 2u);
}

}  // namespace
}  // namespace kxtest
