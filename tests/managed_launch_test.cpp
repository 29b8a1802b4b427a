// The launch where Photoshop runs inside a job (a launcher, a virtualisation layer, a
// management agent), and a launch that never returns (Windows' "Windows cannot find" box, or a
// program that hangs in its start).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/handover_fixture.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

using Clock = std::chrono::steady_clock;

// Ends a program the test's own runs started and the plug-in rightly left running.
void EndLeftRunning(unsigned long id) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) {
        return;
    }
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

bool WaitForLastLine(const fs::path& log, const std::string& line, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        const std::vector<std::string> lines = TraceMessages(log);
        if (!lines.empty() && lines.back() == line) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

// Runs the host with its output going nowhere and returns its exit status. Under Wine a
// program the host starts holds a copy of the host's standard output even when nothing is
// inherited, so a reader of that output would wait for a command processor left running too.
unsigned long RunHostUnread(const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(nowhere, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nowhere;
    startup.hStdOutput = nowhere;
    startup.hStdError = nowhere;
    std::wstring line = L"\"" + HostPath().wstring() + L"\" " + arguments;
    PROCESS_INFORMATION host{};
    const BOOL started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &host);
    CloseHandle(nowhere);
    EXPECT_TRUE(started) << GetLastError();
    if (!started) {
        return 0xFFFFFFFF;
    }
    CloseHandle(host.hThread);
    DWORD status = 0xFFFFFFFF;
    EXPECT_EQ(WaitForSingleObject(host.hProcess, 120000), WAIT_OBJECT_0);
    GetExitCodeProcess(host.hProcess, &status);
    CloseHandle(host.hProcess);
    return status;
}

class ManagedLaunch : public HandOverTest {
  protected:
    fs::path log() const { return bridge() / "kx_tolvane_filter_trace.log"; }
};

struct JobCase {
    const char* what;
    bool breakawayAllowed;
    // ComSpec names a file that is no program, so the system's cmd.exe runs in its place.
    bool comspecIsNoProgram;
};

void PrintTo(const JobCase& c, std::ostream* out) {
    *out << c.what;
}

class HostInAJob : public ManagedLaunch, public ::testing::WithParamInterface<JobCase> {};

// The host runs in a job that ends everything in it when its last handle closes, as an agent's
// job does when the agent lets go; the test holds that handle.
TEST_P(HostInAJob, CompanionLeavesTheJobWhereTheJobAllowsIt) {
    const JobCase& c = GetParam();
    isolated.env().Set("KX_STANDIN_COMPANION_STAY_MS", "30000");
    const HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE |
        (c.breakawayAllowed ? JOB_OBJECT_LIMIT_BREAKAWAY_OK : 0);
    ASSERT_TRUE(
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    std::wstring comspec;
    if (c.comspecIsNoProgram) {
        const fs::path text = isolated.root().path() / "cmd-text.exe";
        WriteFileBytes(text, "this is no program");
        comspec = L"--env \"ComSpec=" + text.wstring() + L"\" ";
    }
    // The host stays for a minute after its call, as Photoshop does once the filter has run.
    std::wstring line = L"\"" + HostPath().wstring() + L"\" " + comspec +
                        L"--exit-after-ms 60000 \"" + PluginPath().wstring() + L"\" 3";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION host{};
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, nullptr, &startup, &host));
    ASSERT_TRUE(AssignProcessToJobObject(job, host.hProcess));
    ResumeThread(host.hThread);
    CloseHandle(host.hThread);

    std::vector<std::string> expected = ExpectedHandOverTrace(
        home(), sourcePath(), "1", "1", LaunchSucceeded(isolated.companionOnPath()));
    if (!c.breakawayAllowed) {
        expected.insert(expected.end() - 1,
                        "LaunchKXTolvaneApp inside Photoshop's job, which allows no breakaway: "
                        "CreateProcessW error=5: " +
                            ExpectedStartCommand(isolated.companionOnPath()));
    }
    const bool finished = WaitForLastLine(log(), expected.back(), 30000);
    const bool companionStarted = WaitForCompanion(isolated.state(), 1);
    const bool hostRan = WaitForSingleObject(host.hProcess, 0) == WAIT_TIMEOUT;
    // The agent lets go of the job: everything still in it ends.
    CloseHandle(job);
    const bool hostEnded = WaitForSingleObject(host.hProcess, 10000) == WAIT_OBJECT_0;
    CloseHandle(host.hProcess);
    ASSERT_TRUE(finished);
    ASSERT_TRUE(companionStarted);
    EXPECT_TRUE(hostRan);
    EXPECT_TRUE(hostEnded);
    EXPECT_EQ(TraceMessages(log()), expected);

    const unsigned long companion = std::stoul(ReadFileBytes(isolated.state() / "companion_1.pid"));
    EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.job"),
              c.breakawayAllowed ? "in no job" : "in a job");
    // Where it could leave the job it outlives the host; where it could not, it went with it.
    Sleep(500);
    EXPECT_EQ(ProcessHasEnded(companion), !c.breakawayAllowed);
    EndLeftRunning(companion);
}

INSTANTIATE_TEST_SUITE_P(Jobs, HostInAJob,
                         ::testing::Values(JobCase{"breakaway allowed", true, false},
                                           JobCase{"breakaway forbidden", false, false},
                                           JobCase{"breakaway allowed, ComSpec no program", true,
                                                   true}));

TEST_F(ManagedLaunch, LaunchThatNeverReturnsIsLeftAloneAfterThirtySeconds) {
    // The first start does not return, as cmd waits while start shows its box; it is the bare
    // name's, the only place there is here.
    isolated.env().Set("KX_STANDIN_HANG_START", "first");
    HostOptions options;
    options.environment = {{"ComSpec", RecordingComSpecPath().wstring()}};
    const Clock::time_point start = Clock::now();
    const unsigned long first =
        RunHostUnread(L"--env \"ComSpec=" + RecordingComSpecPath().wstring() + L"\" \"" +
                      PluginPath().wstring() + L"\" 3");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_EQ(first, 0u);
    EXPECT_GE(seconds, 30.0);
    EXPECT_LT(seconds, 120.0);
    const std::vector<std::string> hung = ReadLines(isolated.state() / "comspec_hung.log");
    ASSERT_EQ(hung.size(), 1u);
    const unsigned long stuck = std::stoul(hung.front());
    const std::string command = ExpectedStartCommand(isolated.companionOnPath());
    std::vector<std::string> expected = ExpectedHandOverTrace(
        home(), sourcePath(), "1", "1",
        "LaunchKXTolvaneApp still running after 30 s, left alone: " + command);
    EXPECT_EQ(TraceMessages(log()), expected);
    EXPECT_EQ(CompanionStarts(isolated.state()), 0);
    // The launch gave up waiting 30 s after it began, not later, however busy the machine.
    const std::vector<std::string> stamped = ReadLines(log());
    ASSERT_EQ(stamped.size(), expected.size());
    const auto stamp = [](const std::string& line) {
        return std::stoll(line.substr(0, line.find(' ')));
    };
    const long long waitedMs = stamp(stamped.back()) - stamp(stamped[stamped.size() - 2]);
    EXPECT_GE(waitedMs, 30000);
    EXPECT_LT(waitedMs, 32000);

    // Right after it, with that command processor still waiting on its box, the next run is
    // handed over whole, at once: the lock was given back.
    const Clock::time_point again = Clock::now();
    const HostResult second = RunHost({"3"}, options);
    const double secondSeconds = std::chrono::duration<double>(Clock::now() - again).count();
    const bool stillThere = !ProcessHasEnded(stuck);
    EndLeftRunning(stuck);
    ASSERT_EQ(second.exitCode, 0u) << second.output;
    EXPECT_LT(secondSeconds, 20.0);
    EXPECT_TRUE(stillThere) << "the plug-in ended the command processor it had left alone";
    for (const std::string& line : ExpectedHandOverTrace(
             home(), sourcePath(), "1", "1", LaunchSucceeded(isolated.companionOnPath()))) {
        expected.push_back(line);
    }
    EXPECT_EQ(TraceMessages(log()), expected);
    ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
}

}  // namespace
}  // namespace kxtest
