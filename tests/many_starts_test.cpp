// Many filter runs in one host process, quickly: start selectors that come faster than
// hand-overs end (a recorded action, a batch over many files), and loads and unloads of the
// library, whose memory must all come back.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kxtest {
namespace {

struct AfterCall {
    int pluginThreads = 0;
    size_t privateBytes = 0;
};

// The host's "after call=N plugin-threads=T private=BYTES" lines, in call order.
std::vector<AfterCall> AfterEachCall(const std::string& output) {
    std::vector<AfterCall> calls;
    for (const std::string& line : SplitLines(output)) {
        if (line.rfind("after call=", 0) != 0) {
            continue;
        }
        AfterCall after;
        after.pluginThreads = std::stoi(line.substr(line.find("plugin-threads=") + 15));
        after.privateBytes = std::stoull(line.substr(line.find("private=") + 8));
        calls.push_back(after);
    }
    return calls;
}

TEST(ManyStarts, HundredStartsInARowKeepOneHandOverWaiting) {
    constexpr int kStarts = 100;
    IsolatedEnvironment isolated;
    isolated.SetPhotoshop("*", true);
    isolated.PutCompanionOnPath();
    std::wstring line =
        L"\"" + HostPath().wstring() + L"\" --report-each-call \"" + PluginPath().wstring() + L"\"";
    for (int i = 0; i < kStarts; ++i) {
        line += L" 3";
    }
    const HostResult run = SplitHostOutput(RunProcess(line));
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_TRUE(run.AllUnloaded());
    const std::vector<AfterCall> calls = AfterEachCall(run.output);
    ASSERT_EQ(calls.size(), static_cast<size_t>(kStarts));

    // One hand-over at work and one waiting: never more threads of the plug-in than that.
    int most = 0;
    for (const AfterCall& after : calls) {
        most = std::max(most, after.pluginThreads);
    }
    EXPECT_GE(calls.front().pluginThreads, 1);
    EXPECT_LE(most, 2);
    // Memory stays where two hand-overs put it. The host's own COM threads start when the first
    // export's calls come in (about 6 MB here); a thread waiting for each start would add its
    // stack each time, about 3 MB, some 300 MB for the ninety-eight.
    size_t largest = 0;
    for (size_t i = 1; i < calls.size(); ++i) {
        largest = std::max(largest, calls[i].privateBytes);
    }
    std::cout << "private memory after the second start " << calls[1].privateBytes
              << " bytes, at most " << largest << " bytes later; at most " << most
              << " threads of the plug-in\n";
    EXPECT_LE(largest, calls[1].privateBytes + 16 * 1024 * 1024);

    // Every start is traced; each either joined the one waiting or was handed over whole.
    const std::string home = isolated.root().narrow() + "\\home";
    const std::string source = isolated.bridgeDir() + "\\source_from_photoshop.png";
    std::vector<std::string> once =
        ExpectedHandOverTrace(home, source, "1", "1", LaunchSucceeded(isolated.companionOnPath()));
    const std::string startLine = once.front();
    once.erase(once.begin());
    const std::string joined = "PluginMain hand-over joins the one waiting in this bridge folder";
    const std::vector<std::string> trace =
        TraceMessages(isolated.bridgePath() / "kx_tolvane_filter_trace.log");
    // The starts are traced on the host's thread, the hand-overs on their own, so the two
    // interleave; apart, each hand-over's lines must be whole and in order.
    int starts = 0;
    int joins = 0;
    size_t lastStart = 0;
    size_t lastHandOverBegins = 0;
    std::vector<std::string> handOverLines;
    for (size_t i = 0; i < trace.size(); ++i) {
        if (trace[i] == startLine) {
            ++starts;
            lastStart = i;
        } else if (trace[i] == joined) {
            ++joins;
        } else {
            if (trace[i] == once.front()) {
                lastHandOverBegins = i;
            }
            handOverLines.push_back(trace[i]);
        }
    }
    const int handOvers = static_cast<int>(handOverLines.size() / once.size());
    std::vector<std::string> expectedLines;
    for (int i = 0; i < handOvers; ++i) {
        expectedLines.insert(expectedLines.end(), once.begin(), once.end());
    }
    EXPECT_EQ(handOverLines, expectedLines);
    std::cout << kStarts << " starts: " << handOvers << " hand-overs, " << joins << " joined\n";
    EXPECT_EQ(starts, kStarts);
    EXPECT_EQ(handOvers + joins, kStarts);
    EXPECT_GE(joins, 1);
    // The last hand-over began after the last start, so it exported what the last one saw.
    EXPECT_GT(lastHandOverBegins, lastStart);
    EXPECT_EQ(ReadLines(isolated.state() / "photoshop.log").size(), static_cast<size_t>(handOvers));
}

// The runtime linked into the library sets memory aside at every load, which must come back at
// every unload: fifty loads with no hand-over, so that nothing else moves the figure.
TEST(ManyStarts, FiftyLoadsGiveTheirMemoryBack) {
    constexpr int kLoads = 50;
    constexpr int kMemoryEvery = 5;
    IsolatedEnvironment isolated;
    const std::wstring line = L"\"" + HostPath().wstring() + L"\" --repeat " +
                              std::to_wstring(kLoads) + L" --memory-every " +
                              std::to_wstring(kMemoryEvery) + L" \"" + PluginPath().wstring() +
                              L"\" 1";
    const HostResult run = SplitHostOutput(RunProcess(line));
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_EQ(run.unloads.size(), static_cast<size_t>(kLoads));
    EXPECT_TRUE(run.AllUnloaded());
    std::vector<size_t> heap;
    for (const std::string& out : SplitLines(run.output)) {
        if (out.rfind("memory ", 0) == 0) {
            heap.push_back(std::stoull(out.substr(out.find("heap=") + 5)));
        }
    }
    ASSERT_EQ(heap.size(), static_cast<size_t>(kLoads / kMemoryEvery));
    const size_t largest = *std::max_element(heap.begin(), heap.end());
    std::cout << "heap in use after load " << kMemoryEvery << ": " << heap.front()
              << " bytes, after load " << kLoads << ": " << heap.back() << " bytes, largest "
              << largest << "\n";
    EXPECT_LE(largest, heap.front() + 4096);
}

}  // namespace
}  // namespace kxtest
