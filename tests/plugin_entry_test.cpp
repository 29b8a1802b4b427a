// The entry point as the host meets it: the real plug-in, loaded by the stand-in host, which
// reports each call's result code and every byte of the record that the call changed.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "support/test_support.h"

namespace kxtest {
namespace {

constexpr char kBufferSpaceCleared[] = "60-63:00000000";
// No Photoshop and no companion application answer here: the runner ends with its own status
// for that, and the companion is found nowhere, so no start is attempted.
std::vector<std::string> HandOverWithNothingAnswering(const IsolatedEnvironment& isolated) {
    return ExpectedHandOverTrace(
        isolated.root().narrow() + "\\home", isolated.bridgeDir() + "\\source_from_photoshop.png",
        "0", "1", "Launch all methods failed",
        {{"RunJsxInPhotoshop exit=2: no Photoshop could be reached"}, {}, {}});
}

struct SelectorCase {
    std::string call;          // as given to the host: selector and flags
    std::string selectorText;  // as the trace line must show it
    std::string result;        // as the host reports it
    std::string changed;       // record bytes changed by the call
};

void PrintTo(const SelectorCase& c, std::ostream* out) {
    *out << "call " << c.call;
}

class SelectorTable : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(SelectorTable, AnswersTracesAndTouchesOnlyItsFields) {
    const SelectorCase& c = GetParam();
    IsolatedEnvironment isolated;
    const std::string home = isolated.root().narrow() + "\\home";
    const ProcessResult run = RunHost({c.call});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::string data = c.call.find('d') != std::string::npos ? "none" : "same";
    EXPECT_EQ(SplitLines(run.output),
              (std::vector<std::string>{
                  "entry=PluginMain", "call 1 selector=" + c.selectorText + " result=" + c.result +
                                          " changed=" + c.changed + " data=" + data}));
    std::vector<std::string> expected{"PluginMain selector=" + c.selectorText + " HOME=" + home};
    if (c.changed == kRectsEmptied && c.selectorText == "3") {
        expected = HandOverWithNothingAnswering(isolated);
    }
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "kx_tolvane_filter_trace.log"), expected);
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "plugin_trace.log"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Selectors, SelectorTable,
    ::testing::Values(
        SelectorCase{"0", "0", "0", "none"}, SelectorCase{"0:r", "0", "0", "none"},
        SelectorCase{"1", "1", "0", "none"}, SelectorCase{"1:r", "1", "-30100", "none"},
        SelectorCase{"2", "2", "0", kBufferSpaceCleared},
        SelectorCase{"2:r", "2", "-30100", "none"}, SelectorCase{"3", "3", "0", kRectsEmptied},
        SelectorCase{"3:r", "3", "-30100", "none"}, SelectorCase{"3:d", "3", "0", kRectsEmptied},
        SelectorCase{"4", "4", "0", kRectsEmptied}, SelectorCase{"4:rd", "4", "-30100", "none"},
        SelectorCase{"5", "5", "0", "none"}, SelectorCase{"5:r", "5", "-30100", "none"},
        SelectorCase{"6", "6", "0", "none"}, SelectorCase{"6:r", "6", "-30100", "none"},
        SelectorCase{"-1", "-1", "0", "none"}, SelectorCase{"-1:r", "-1", "-30100", "none"},
        SelectorCase{"-32768:r", "-32768", "-30100", "none"},
        SelectorCase{"32767", "32767", "0", "none"},
        SelectorCase{"2:d", "2", "0", kBufferSpaceCleared}));

TEST(PluginEntry, NullResultPointerMeansNothingHappensAtAll) {
    IsolatedEnvironment isolated;
    const ProcessResult run = RunHost({"0:p", "1:p", "2:p", "3:p", "4:p", "5:p", "3:pr"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    const std::vector<std::string> lines = SplitLines(run.output);
    ASSERT_EQ(lines.size(), 8u) << run.output;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find(" result=none changed=none data=same"), std::string::npos)
            << lines[i];
    }
    // Not even the bridge folder is made.
    EXPECT_FALSE(fs::exists(fs::path(isolated.appData())));
}

// A home folder with no spelling in the file-API code page makes PluginMain's own trace line
// throw. The host still gets each answer, and the trace holds the contained error whole, on a
// line of its own, in place of the selector's line.
TEST(PluginEntry, ContainedExceptionIsTracedAsOneWholeLine) {
    ASSERT_EQ(GetACP(), 1252u);  // which has no spelling for U+0141
    IsolatedEnvironment isolated;
    HostOptions options;
    options.environment = {{"USERPROFILE", (isolated.root().path() / L"\u0141ukasz").wstring()}};
    const ProcessResult run = RunHost({"0", "2", "1:r"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(
        SplitLines(run.output),
        (std::vector<std::string>{
            "entry=PluginMain", "call 1 selector=0 result=0 changed=none data=same",
            std::string("call 2 selector=2 result=0 changed=") + kBufferSpaceCleared + " data=same",
            "call 3 selector=1 result=-30100 changed=none data=same"}));
    // The error's own text, then Windows' text for the code, whichever C++ runtime the plug-in
    // was built with: without its closing line break and full stop, and made one line.
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, ERROR_NO_UNICODE_TRANSLATION, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    ASSERT_GT(length, 0u);
    std::string windows(buffer, length);
    LocalFree(buffer);
    windows.erase(windows.find_last_not_of("\r\n ") + 1);
    ASSERT_EQ(windows.back(), '.');
    windows.pop_back();
    for (char& c : windows) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    const std::vector<std::string> expected(
        3,
        "PluginMain exception=USERPROFILE cannot be spelled in the file-API code page: " + windows);
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "kx_tolvane_filter_trace.log"), expected);
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "plugin_trace.log"), expected);
}

TEST(PluginEntry, FilterRunAsTheHostDrivesIt) {
    IsolatedEnvironment isolated;
    const ProcessResult run = RunHost({"0", "1", "2", "3", "4", "5"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(
        SplitLines(run.output),
        (std::vector<std::string>{
            "entry=PluginMain", "call 1 selector=0 result=0 changed=none data=same",
            "call 2 selector=1 result=0 changed=none data=same",
            std::string("call 3 selector=2 result=0 changed=") + kBufferSpaceCleared + " data=same",
            std::string("call 4 selector=3 result=0 changed=") + kRectsEmptied + " data=same",
            // Already empty: the continue selector writes the same zeros again.
            "call 5 selector=4 result=0 changed=none data=same",
            "call 6 selector=5 result=0 changed=none data=same"}));
    const std::string home = " HOME=" + isolated.root().narrow() + "\\home";
    // The hand-over goes on beside the host's thread, so the later calls' lines may come
    // between its lines; each of the two keeps its own order, and the hand-over begins after
    // the start call's line.
    const std::vector<std::string> handOver = HandOverWithNothingAnswering(isolated);
    std::vector<std::string> calls;
    for (int selector = 0; selector <= 5; ++selector) {
        calls.push_back("PluginMain selector=" + std::to_string(selector) + home);
    }
    ASSERT_EQ(handOver.front(), calls[3]);
    std::vector<std::string> callLines;
    std::vector<std::string> handOverLines;
    bool started = false;
    for (const std::string& line : TraceMessages(isolated.bridgePath() / "plugin_trace.log")) {
        const bool call = line.rfind("PluginMain selector=", 0) == 0;
        if (call) {
            callLines.push_back(line);
        }
        if (line == calls[3]) {
            started = true;
        }
        if (started && (!call || line == calls[3])) {
            handOverLines.push_back(line);
        }
    }
    EXPECT_EQ(callLines, calls);
    EXPECT_EQ(handOverLines, handOver);
}

TEST(PluginEntry, HomeInTheTraceLineFollowsTheEnvironmentOfTheHost) {
    struct HomeCase {
        const char* userProfile;  // nullptr: unset; "": set but empty
        const char* homeDrive;
        const char* homePath;
        const char* home;
    };
    const HomeCase cases[] = {
        {"C:\\Users\\user", "D:", "\\Other", "C:\\Users\\user"},
        {"", "D:", "\\Users\\user", "D:\\Users\\user"},
        // Only a folder that does not depend on the current drive or folder is a home.
        {nullptr, "C:", "Users\\user", "C:\\"},
        {nullptr, "D:", "", "C:\\"},
        {nullptr, "D:", nullptr, "C:\\"},
        {"", "", "\\Users\\user", "C:\\"},
        {"rel\\AppData", "D:", "\\Users\\user", "D:\\Users\\user"},
        {" P:\\x", "D:", "\\Users\\user", "D:\\Users\\user"},
        {"\\", "\\\\server\\home", "\\user", "\\\\server\\home\\user"},
        {"\\", nullptr, nullptr, "C:\\"},
    };
    for (const HomeCase& c : cases) {
        IsolatedEnvironment isolated;
        auto apply = [&](const char* name, const char* value) {
            if (value == nullptr) {
                isolated.env().Unset(name);
            } else if (*value == '\0') {
                isolated.env().SetEmpty(name);
            } else {
                isolated.env().Set(name, value);
            }
        };
        apply("USERPROFILE", c.userProfile);
        apply("HOMEDRIVE", c.homeDrive);
        apply("HOMEPATH", c.homePath);
        const ProcessResult run = RunHost({"0:r"});
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(TraceMessages(isolated.bridgePath() / "plugin_trace.log"),
                  std::vector<std::string>{std::string("PluginMain selector=0 HOME=") + c.home})
            << "USERPROFILE=" << (c.userProfile ? c.userProfile : "(unset)");
    }
}

TEST(PluginEntry, EachCallAppendsToBothLogs) {
    IsolatedEnvironment isolated;
    ASSERT_EQ(RunHost({"1"}).exitCode, 0u);
    ASSERT_EQ(RunHost({"5", "-7"}).exitCode, 0u);
    const std::string home = " HOME=" + isolated.root().narrow() + "\\home";
    const std::vector<std::string> expected{"PluginMain selector=1" + home,
                                            "PluginMain selector=5" + home,
                                            "PluginMain selector=-7" + home};
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "kx_tolvane_filter_trace.log"), expected);
    EXPECT_EQ(ReadFileBytes(isolated.bridgePath() / "kx_tolvane_filter_trace.log"),
              ReadFileBytes(isolated.bridgePath() / "plugin_trace.log"));
}

TEST(PluginEntry, TraceLogThatCannotBeOpenedChangesNothingForTheHost) {
    IsolatedEnvironment isolated;
    fs::create_directories(isolated.bridgePath() / "kx_tolvane_filter_trace.log");
    const ProcessResult run = RunHost({"2", "3"});
    ASSERT_EQ(run.exitCode, 0u);
    EXPECT_EQ(SplitLines(run.output)[1], std::string("call 1 selector=2 result=0 changed=") +
                                             kBufferSpaceCleared + " data=same");
    EXPECT_EQ(SplitLines(run.output)[2], StartSelectorAnswered(2));
    // The other log has every line of both calls.
    std::vector<std::string> expected{"PluginMain selector=2 HOME=" + isolated.root().narrow() +
                                      "\\home"};
    for (const std::string& line : HandOverWithNothingAnswering(isolated)) {
        expected.push_back(line);
    }
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "plugin_trace.log"), expected);
    EXPECT_TRUE(fs::is_empty(isolated.bridgePath() / "kx_tolvane_filter_trace.log"));
}

TEST(PluginEntry, BridgeFolderThatCannotBeMadeChangesNothingForTheHost) {
    IsolatedEnvironment isolated;
    // A file where the data folder should be: nothing below it can be created.
    WriteFileBytes(fs::path(isolated.appData()), "not a folder");
    const ProcessResult run = RunHost({"0", "2", "1:r"});
    ASSERT_EQ(run.exitCode, 0u);
    const std::vector<std::string> lines = SplitLines(run.output);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "call 1 selector=0 result=0 changed=none data=same");
    EXPECT_EQ(lines[2], std::string("call 2 selector=2 result=0 changed=") + kBufferSpaceCleared +
                            " data=same");
    EXPECT_EQ(lines[3], "call 3 selector=1 result=-30100 changed=none data=same");
    EXPECT_EQ(ReadFileBytes(fs::path(isolated.appData())), "not a folder");
}

}  // namespace
}  // namespace kxtest
