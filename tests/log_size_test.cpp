// The trace logs' bound with several hosts writing at once, as two Photoshop windows running
// the filter do: the real plug-in in two stand-in hosts, side by side.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/handles.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

constexpr size_t kLimit = 1024 * 1024;
constexpr int kCallsEach = 300;

// The host with its output thrown away, so that two can run at once.
UniqueProcess StartHost(const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const UniqueFileHandle nul(CreateFileW(L"NUL", GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                           OPEN_EXISTING, 0, nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = nul.get();
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = L"\"" + HostPath().wstring() + L"\" " + arguments;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        ADD_FAILURE() << "cannot start the host, error " << GetLastError();
        return UniqueProcess();
    }
    return UniqueProcess(info);
}

size_t CountLines(const std::string& bytes, const std::string& line) {
    size_t count = 0;
    for (const std::string& each : SplitLines(bytes)) {
        const size_t space = each.find(' ');
        if (space != std::string::npos && each.compare(space + 1, std::string::npos, line) == 0) {
            ++count;
        }
    }
    return count;
}

// Both hosts find the logs full at about the same moment. The older lines move to ".1" once,
// whole, and are not replaced by the other host's fresh log; the new log stays under the limit
// and holds the lines of both.
TEST(LogSize, TwoHostsAtTheLimitKeepTheOlderLinesAndStayUnderIt) {
    IsolatedEnvironment isolated;
    fs::create_directories(isolated.bridgePath());
    std::string history = "0 the oldest line\n";
    while (history.size() < kLimit - 3000) {
        history += "0 " + std::string(97, 'o') + "\n";
    }
    const char* logs[] = {"kx_tolvane_filter_trace.log", "plugin_trace.log"};
    for (const char* name : logs) {
        WriteFileBytes(isolated.bridgePath() / name, history);
    }

    const std::wstring arguments =
        L"--repeat " + std::to_wstring(kCallsEach) + L" \"" + PluginPath().wstring() + L"\" 1";
    UniqueProcess first = StartHost(arguments);
    UniqueProcess second = StartHost(arguments);
    ASSERT_TRUE(first.process && second.process);
    const HANDLE both[] = {first.process.get(), second.process.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, 60000), WAIT_OBJECT_0);

    const std::string line = "PluginMain selector=1 HOME=" + isolated.root().narrow() + "\\home";
    for (const char* name : logs) {
        SCOPED_TRACE(name);
        const std::string current = ReadFileBytes(isolated.bridgePath() / name);
        const std::string older = ReadFileBytes(isolated.bridgePath() / (std::string(name) + ".1"));
        EXPECT_EQ(older.compare(0, history.size(), history), 0) << "the older lines are gone";
        EXPECT_LE(current.size(), kLimit);
        // Lines of both hosts after the older ones. (Not all of them: Wine, unlike NTFS, does
        // not keep appends of two processes apart, and now and then one overwrites another,
        // with or without a rename.)
        const size_t lines = CountLines(older, line) + CountLines(current, line);
        EXPECT_GT(lines, static_cast<size_t>(kCallsEach));
        EXPECT_LE(lines, 2u * kCallsEach);
    }
}

}  // namespace
}  // namespace kxtest
