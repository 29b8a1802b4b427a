// The export's bound: a PowerShell that never returns holds up the hand-over for five minutes at
// the most, then is ended with everything it started, and the hand-over goes on. The host's
// thread is not held meanwhile.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kxtest {
namespace {

constexpr double kBoundSeconds = 300;

TEST(Bound, HungExportIsEndedAfterFiveMinutes) {
    IsolatedEnvironment isolated;
    isolated.SetPhotoshop("*", true);
    isolated.env().Set("KX_STANDIN_EXIT", "hang");
    const std::string onPath = isolated.PutCompanionOnPath();

    const auto start = std::chrono::steady_clock::now();
    const HostResult run = RunHost({"3"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    // The host got its thread back at once and waited for the unload in its message loop.
    ASSERT_EQ(run.heldMs.size(), 1u);
    EXPECT_LT(run.heldMs[0], 5000.0);
    EXPECT_TRUE(run.AllUnloaded());
    EXPECT_EQ(SplitLines(run.output).back(), StartSelectorAnswered(1));
    EXPECT_GE(seconds, kBoundSeconds);
    EXPECT_LT(seconds, kBoundSeconds + 30);

    const std::string source = isolated.bridgeDir() + "\\source_from_photoshop.png";
    std::vector<std::string> expected =
        ExpectedHandOverTrace(isolated.root().narrow() + "\\home", source, "0", "1",
                              LaunchSucceeded(isolated.companionOnPath()));
    expected.insert(expected.begin() + 2, "RunJsxInPhotoshop timed out after 300 s");
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "kx_tolvane_filter_trace.log"), expected);

    // PowerShell and the child it started are both gone, and so are the scripts.
    const std::vector<std::string> hung = ReadLines(isolated.state() / "hung.log");
    EXPECT_EQ(hung.size(), 2u);
    for (const std::string& id : hung) {
        EXPECT_TRUE(ProcessHasEnded(std::stoul(id))) << "process " << id << " still runs";
    }
    EXPECT_FALSE(fs::exists(isolated.bridgePath() / "kx_bridge_exec.jsx"));
    EXPECT_FALSE(fs::exists(isolated.bridgePath() / "kx_bridge_exec.ps1"));
    EXPECT_FALSE(fs::exists(fs::path(source)));
    // The companion is started as after any failed export, outside what was ended.
    ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
    EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"), onPath + "\\KX_Tolvane.exe");
}

}  // namespace
}  // namespace kxtest
