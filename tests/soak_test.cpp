// A thousand filter runs in one host process, with the stand-ins: each start handed over beside
// the host's thread, and once each hand-over is done nothing left open, nothing left behind,
// no thread and no memory kept, and exactly the trace lines of a thousand runs. The host's own
// thread count is not a measure of that: Wine's RPC and COM threads in it come and go with the
// machine's load.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace kxtest {
namespace {

constexpr int kRuns = 1000;
constexpr int kMemoryEvery = 100;

// Says every half minute how far the runs have got, by the size of the trace log, so that a run
// ended for taking too long shows whether it was slow or stopped. Only the file's attributes
// are read: an open handle of ours would spoil the host's exclusive opening at the end.
class Progress {
  public:
    explicit Progress(fs::path trace) : trace_(std::move(trace)), thread_([this] { Watch(); }) {}
    ~Progress() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

  private:
    void Watch() {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; })) {
            WIN32_FILE_ATTRIBUTE_DATA data{};
            const unsigned long long bytes =
                GetFileAttributesExW(trace_.c_str(), GetFileExInfoStandard, &data)
                    ? (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
                          data.nFileSizeLow
                    : 0;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                std::chrono::steady_clock::now() - start);
            std::cout << "soak: after " << seconds.count() << " s the trace log holds " << bytes
                      << " bytes" << std::endl;
        }
    }

    const fs::path trace_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

TEST(Soak, ThousandStartSelectorsInOneHost) {
    IsolatedEnvironment isolated;
    // No records: they would only grow the stand-ins' own folder.
    isolated.env().Unset("KX_STANDIN_STATE");
    isolated.SetPhotoshop("*", true);
    const std::string local = (isolated.root().path() / "local").string();
    isolated.env().Set("LOCALAPPDATA", local);
    const std::string exe = local + "\\Programs\\KX_Tolvane\\KX_Tolvane.exe";
    fs::create_directories(fs::path(exe).parent_path());
    fs::copy_file(BinDir() / "standin-companion" / "KX_Tolvane.exe", exe);

    const std::wstring line =
        L"\"" + HostPath().wstring() + L"\" --repeat " + std::to_wstring(kRuns) +
        L" --memory-every " + std::to_wstring(kMemoryEvery) + L" --exclusive-check \"" +
        isolated.bridgePath().wstring() + L"\" \"" + PluginPath().wstring() + L"\" 3";
    const auto start = std::chrono::steady_clock::now();
    const HostResult run = [&] {
        const Progress progress(isolated.bridgePath() / "plugin_trace.log");
        return SplitHostOutput(RunProcess(line));
    }();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(run.exitCode, 0u);
    // The host freed the plug-in after each run and it was unloaded: that run's hand-over was
    // over and its thread had ended, since the thread holds the library until its very end, and
    // the next start began with none under way.
    ASSERT_EQ(run.unloads.size(), static_cast<size_t>(kRuns));
    EXPECT_TRUE(run.AllUnloaded());
    ASSERT_EQ(run.heldMs.size(), static_cast<size_t>(kRuns));

    int calls = 0;
    std::vector<size_t> heap;
    std::vector<std::string> exclusive;
    for (const std::string& out : SplitLines(run.output)) {
        if (out.rfind("call ", 0) == 0) {
            ++calls;
            // Already empty after the first run, so later runs change no byte.
            ASSERT_EQ(out, calls == 1 ? StartSelectorAnswered(1)
                                      : "call " + std::to_string(calls) +
                                            " selector=3 result=0 changed=none data=same");
        } else if (out.rfind("memory ", 0) == 0) {
            heap.push_back(std::stoull(out.substr(out.find("heap=") + 5)));
        } else if (out.rfind("exclusive ", 0) == 0) {
            exclusive.push_back(out);
        }
    }
    EXPECT_EQ(calls, kRuns);

    // Every file of the bridge folder could be opened without sharing once the runs were
    // done: the plug-in kept none of them open.
    EXPECT_EQ(exclusive,
              (std::vector<std::string>{
                  "exclusive kx_tolvane_filter_trace.log ok", "exclusive launch_context.json ok",
                  "exclusive plugin_trace.log ok", "exclusive source_from_photoshop.png ok"}));

    ASSERT_EQ(heap.size(), static_cast<size_t>(kRuns / kMemoryEvery));
    std::cout << "soak: " << kRuns << " start selectors in " << seconds << " s ("
              << seconds * 1000 / kRuns << " ms each); heap in use after run " << kMemoryEvery
              << ": " << heap.front() << " bytes, after run " << kRuns << ": " << heap.back()
              << " bytes, largest " << *std::max_element(heap.begin(), heap.end()) << "\n";
    // The first hundred runs have settled whatever the runtime keeps for itself.
    EXPECT_LE(*std::max_element(heap.begin(), heap.end()), heap.front() + 4096);
    std::cout << "soak: start calls held the host's thread at most "
              << *std::max_element(run.heldMs.begin(), run.heldMs.end()) << " ms\n";

    const std::string home = isolated.root().narrow() + "\\home";
    const std::string source = isolated.bridgeDir() + "\\source_from_photoshop.png";
    const std::vector<std::string> once = {
        "PluginMain selector=3 HOME=" + home,
        "PreparePhotoshopBridgeContext source=" + source,
        "ExportActivePhotoshopDocumentToPng result=1",
        "launch_context_exists=1",
        "LaunchKXTolvaneApp begin",
        "Launch preferred success: start \"\" \"" + exe + "\" --kx-from-photoshop >NUL 2>&1"};
    // About once in a thousand runs Wine fails to start a program through the command
    // processor (seen for PowerShell and for the companion alike). The plug-in then traces
    // what it must: the cause and a failed export, or a failed attempt before the next one,
    // and the run is otherwise as usual. More than a few of those is a fault.
    const std::string failedExport = "ExportActivePhotoshopDocumentToPng result=0";
    const std::string failedLaunch = "Launch all methods failed";
    auto startsWith = [](const std::string& text, const std::string& head) {
        return text.rfind(head, 0) == 0;
    };
    int failedExports = 0;
    int failedLaunches = 0;
    for (const char* log : {"kx_tolvane_filter_trace.log", "plugin_trace.log"}) {
        SCOPED_TRACE(log);
        const std::vector<std::string> trace = TraceMessages(isolated.bridgePath() / log);
        failedExports = 0;
        failedLaunches = 0;
        size_t at = 0;
        auto next = [&]() -> std::string { return at < trace.size() ? trace[at++] : "<end>"; };
        auto peek = [&]() -> std::string { return at < trace.size() ? trace[at] : "<end>"; };
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE("run " + std::to_string(run + 1));
            ASSERT_EQ(next(), once[0]);
            ASSERT_EQ(next(), once[1]);
            if (startsWith(peek(), "RunJsxInPhotoshop ")) {
                ++at;
                ASSERT_EQ(next(), failedExport);
                ++failedExports;
            } else {
                ASSERT_EQ(next(), once[2]);
            }
            ASSERT_EQ(next(), once[3]);
            ASSERT_EQ(next(), once[4]);
            bool attemptFailed = false;
            while (startsWith(peek(), "LaunchKXTolvaneApp ")) {
                ++at;
                attemptFailed = true;
            }
            if (attemptFailed) {
                ++failedLaunches;
            }
            const std::string outcome = next();
            if (outcome == failedLaunch) {
                ASSERT_TRUE(attemptFailed) << "no attempt said why it failed";
            } else {
                ASSERT_EQ(outcome, once[5]);
            }
        }
        EXPECT_EQ(at, trace.size());
    }
    std::cout << "soak: " << failedExports << " exports and " << failedLaunches << " launches of "
              << kRuns << " failed to start their program\n";
    EXPECT_LE(failedExports, kRuns / 100);
    EXPECT_LE(failedLaunches, kRuns / 100);

    EXPECT_EQ(EntryNames(isolated.bridgePath()),
              (std::vector<std::string>{"kx_tolvane_filter_trace.log", "launch_context.json",
                                        "plugin_trace.log", "source_from_photoshop.png"}));
}

}  // namespace
}  // namespace kxtest
