// The hand-over through a host that serves its automation as the real one does: from its main
// thread, a single-threaded apartment that answers a call only once it is back in its message
// loop. A plug-in that held that thread for the export would wait on itself until the export's
// bound.

#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/handover_fixture.h"
#include "support/handover_lock.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool AllEndWithin(const std::vector<unsigned long>& ids, int ms) {
    for (int waited = 0;; waited += 100) {
        if (std::all_of(ids.begin(), ids.end(), ProcessHasEnded)) {
            return true;
        }
        if (waited >= ms) {
            return false;
        }
        Sleep(100);
    }
}

class BesideHost : public HandOverTest {
  protected:
    std::vector<std::string> HandOverTrace(const char* exported) const { return Whole(exported); }
};

TEST_F(BesideHost, StartHandsOverThisRunsImageWithinAMinute) {
    const Clock::time_point start = Clock::now();
    const HostResult run = RunHost({"1", "2", "3", "5"});
    const double seconds = SecondsSince(start);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_LT(seconds, 60.0);
    EXPECT_TRUE(run.AllUnloaded()) << run.unloads.front();
    EXPECT_EQ(SplitLines(run.output)[3], StartSelectorAnswered(3));

    std::vector<std::string> trace = Trace();
    const std::string finish = "PluginMain selector=5 HOME=" + home();
    trace.erase(std::remove(trace.begin(), trace.end(), finish), trace.end());
    std::vector<std::string> expected = {"PluginMain selector=1 HOME=" + home(),
                                         "PluginMain selector=2 HOME=" + home()};
    for (const std::string& line : HandOverTrace("1")) {
        expected.push_back(line);
    }
    EXPECT_EQ(trace, expected);
    EXPECT_EQ(ReadFileBytes(fs::path(sourcePath())).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(ReadLines(state() / "photoshop.log"),
              std::vector<std::string>{"saved " + sourcePath()});
    // The host ran the script from its message loop, after the start call had returned.
    EXPECT_EQ(ReadLines(state() / "automation.log"),
              std::vector<std::string>{"outside plug-in calls"});
    ASSERT_TRUE(WaitForCompanion(state(), 1));
    EXPECT_EQ(ReadFileBytes(state() / "companion_1.context"),
              ReadFileBytes(bridge() / "launch_context.json"));

    // The start call gave the thread back long before the hand-over, which outlived it and
    // kept the library loaded after the host had freed it, was over.
    ASSERT_EQ(run.heldMs.size(), 4u);
    const double unloadMs = run.UnloadMs();
    std::cout << "start call held the host's thread " << run.heldMs[2]
              << " ms; the plug-in was unloaded " << unloadMs << " ms after it was freed\n";
    EXPECT_LT(run.heldMs[2], unloadMs);
}

TEST_F(BesideHost, LibraryStaysLoadedUntilTheHandOverEnds) {
    // The host frees the plug-in the moment its call returns, while the save still takes
    // seconds: the hand-over must finish in a library that is still there.
    isolated.env().Set("KX_STANDIN_SAVE_MS", "2000");
    const HostResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_TRUE(run.AllUnloaded());
    const double unloadMs = run.UnloadMs();
    EXPECT_GE(unloadMs, 2000.0);
    EXPECT_EQ(Trace(), HandOverTrace("1"));
    EXPECT_EQ(ReadFileBytes(fs::path(sourcePath())).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(BesideHost, TwoHostsOnOneBridgeFolderHandOverOneAfterTheOther) {
    // Slow saves, so that the second start comes while the first hand-over is still at work.
    isolated.env().Set("KX_STANDIN_SAVE_MS", "1500");
    // Both hosts serve the same classes, and a client reaches the first registered: each stays
    // open after its run, as Photoshop does, so the second export never meets a host that is
    // just quitting.
    HostOptions options;
    options.stayMs = 5000;
    HostResult runs[2];
    std::thread second([&] { runs[1] = RunHost({"3"}, options); });
    runs[0] = RunHost({"3"}, options);
    second.join();
    for (const HostResult& run : runs) {
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_TRUE(run.AllUnloaded());
    }

    for (const char* log : {"kx_tolvane_filter_trace.log", "plugin_trace.log"}) {
        SCOPED_TRACE(log);
        std::vector<std::string> trace = Trace(log);
        ASSERT_EQ(trace.size(), 12u) << ::testing::PrintToString(trace);
        std::vector<std::string> once = HandOverTrace("1");
        const std::string start = once.front();
        once.erase(once.begin());
        // Both starts came before the first hand-over ended: the two really met.
        const auto firstEnd = std::find(trace.begin(), trace.end(), once.back());
        EXPECT_EQ(std::count(trace.begin(), firstEnd, start), 2);
        trace.erase(std::remove(trace.begin(), trace.end(), start), trace.end());
        ASSERT_EQ(trace.size(), 10u);
        EXPECT_EQ(std::vector<std::string>(trace.begin(), trace.begin() + 5), once);
        EXPECT_EQ(std::vector<std::string>(trace.begin() + 5, trace.end()), once);
    }
    EXPECT_EQ(ReadLines(state() / "photoshop.log"),
              (std::vector<std::string>{"saved " + sourcePath(), "saved " + sourcePath()}));
    EXPECT_EQ(ReadFileBytes(fs::path(sourcePath())).substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_FALSE(fs::exists(bridge() / "kx_bridge_exec.jsx"));
    EXPECT_FALSE(fs::exists(bridge() / "kx_bridge_exec.ps1"));
    EXPECT_FALSE(fs::exists(bridge() / "launch_context.json.tmp"));
}

TEST_F(BesideHost, NothingTheExportStartedOutlivesTheHost) {
    // PowerShell never returns and has started a child of its own; the host is closed three
    // seconds after the start call, long before the export's bound.
    isolated.env().Set("KX_STANDIN_EXIT", "hang");
    HostOptions options;
    options.exitAfterMs = 3000;
    const HostResult run = RunHost({"3"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;

    std::vector<unsigned long> started;
    for (const std::string& id : ReadLines(state() / "hung.log")) {
        started.push_back(std::stoul(id));
    }
    // PowerShell, its child, and the command processor that started PowerShell.
    ASSERT_EQ(started.size(), 2u) << "the export had not got that far";
    const std::vector<std::string> parents = ReadLines(state() / "parents.log");
    ASSERT_EQ(parents.size(), 1u);
    started.push_back(std::stoul(parents.front()));
    EXPECT_TRUE(AllEndWithin(started, 10000));
}

TEST_F(BesideHost, HandOverWaitsForTheOneHoldingTheFolder) {
    // Another hand-over, as far as the plug-in can tell, holds the folder for two seconds.
    const std::wstring name = HandOverLockName(bridge());
    bool fresh = false;
    LockHeldElsewhere other(
        [&] {
            const HANDLE lock = CreateMutexW(nullptr, TRUE, name.c_str());
            fresh = lock != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
            return lock;
        },
        2000);
    const HostResult run = RunHost({"3"});
    other.Join();
    ASSERT_TRUE(fresh);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_LT(run.heldMs[0], 1000.0);
    EXPECT_EQ(Trace(), HandOverTrace("1"));
    // Its first line came only once the folder was free.
    ExpectHandOverBeganAfter(ReadLines(bridge() / "kx_tolvane_filter_trace.log"),
                             other.releasedAtMs());
}

TEST_F(BesideHost, LockLeftByAHandOverThatDiedCountsAsFree) {
    // Owned by a thread that ends without releasing it: the lock is abandoned.
    const std::wstring name = HandOverLockName(bridge());
    HANDLE lock = nullptr;
    std::thread owner([&] { lock = CreateMutexW(nullptr, TRUE, name.c_str()); });
    owner.join();
    ASSERT_NE(lock, nullptr);
    const HostResult run = RunHost({"3"});
    CloseHandle(lock);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    // Support learns that the one before ended without giving the lock back.
    std::vector<std::string> expected = HandOverTrace("1");
    expected.insert(expected.begin() + 1,
                    "PluginMain hand-over after one that ended without releasing the lock");
    EXPECT_EQ(Trace(), expected);
}

TEST_F(BesideHost, LockThatCannotBeHadStillHandsOver) {
    // Something else has the name: no lock for the hand-over, which runs all the same.
    const HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE, HandOverLockName(bridge()).c_str());
    ASSERT_NE(squatter, nullptr);
    const HostResult run = RunHost({"3"});
    CloseHandle(squatter);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    std::vector<std::string> expected = HandOverTrace("1");
    expected.insert(expected.begin() + 1,
                    "PluginMain hand-over without its lock: CreateMutexW "
                    "error=" +
                        std::to_string(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Trace(), expected);
}

}  // namespace
}  // namespace kxtest
