// The lock that lets one hand-over at a time work in a bridge folder, as Photoshops of one user
// that run differently meet it (an elevated one and a normal one beside it) and as its making
// fails and is tried again; and starts for which no thread could be had, which hand nothing
// over and must not hold up the starts after them.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/handover_fixture.h"
#include "support/handover_lock.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

constexpr DWORD kWaitAndRelease = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// The user this test runs as, which is the user the host runs as.
std::vector<BYTE> UserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    alignas(TOKEN_USER) BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length));
    CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// A lock of another's making, as an elevated process makes it: only waiting and releasing are
// granted to this user. Wine gives an object's owner every standard right, where Windows gives
// it only READ_CONTROL and WRITE_DAC; an elevated creator's owner is Administrators, which a
// normal token holds for denying only. So the owner here is one the host does not hold.
HANDLE CreateForeignLock(const std::wstring& name, DWORD granted, bool initiallyOwned) {
    std::vector<BYTE> user = UserSid();
    SECURITY_DESCRIPTOR descriptor;
    EXPECT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    alignas(DWORD) BYTE aclBuffer[256];
    const PACL acl = reinterpret_cast<PACL>(aclBuffer);
    EXPECT_TRUE(InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));
    if (granted != 0) {
        EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, granted, user.data()));
    }
    EXPECT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD systemLength = sizeof system;
    EXPECT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemLength));
    EXPECT_TRUE(SetSecurityDescriptorOwner(&descriptor, system, FALSE));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    const HANDLE lock = CreateMutexW(&attributes, initiallyOwned, name.c_str());
    EXPECT_NE(lock, nullptr) << GetLastError();
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    return lock;
}

// The lock as another process sees it while a hand-over holds it, opened as soon as it is
// there; null when it never appears.
HANDLE OpenLockOnceMade(const std::wstring& name) {
    HANDLE lock = nullptr;
    for (int waited = 0; lock == nullptr && waited < 20000; waited += 20) {
        lock = OpenMutexW(READ_CONTROL | SYNCHRONIZE, FALSE, name.c_str());
        if (lock == nullptr) {
            Sleep(20);
        }
    }
    return lock;
}

// Whether the lock's DACL is the lock's own: the user's one ACE for waiting and releasing.
bool HasItsOwnDacl(HANDLE lock) {
    alignas(DWORD) BYTE buffer[1024];
    DWORD needed = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ACE_HEADER* ace = nullptr;
    if (!GetKernelObjectSecurity(lock, DACL_SECURITY_INFORMATION, buffer, sizeof buffer, &needed) ||
        !GetSecurityDescriptorDacl(buffer, &present, &dacl, &defaulted) || !present ||
        dacl == nullptr || dacl->AceCount != 1 ||
        !GetAce(dacl, 0, reinterpret_cast<void**>(&ace)) ||
        ace->AceType != ACCESS_ALLOWED_ACE_TYPE) {
        return false;
    }
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    std::vector<BYTE> user = UserSid();
    return allowed->Mask == kWaitAndRelease &&
           EqualSid(const_cast<DWORD*>(&allowed->SidStart), user.data());
}

class HandOverLock : public HandOverTest {
  protected:
    std::wstring lockName() const { return HandOverLockName(bridge()); }
};

TEST_F(HandOverLock, GrantsTheUserWaitingAndReleasingAtMediumLabel) {
    // A slow save, so that the lock is held while the test looks at it.
    isolated.env().Set("KX_STANDIN_SAVE_MS", "3000");
    HostResult run;
    std::thread host([&] { run = RunHost({"3"}); });
    const HANDLE lock = OpenLockOnceMade(lockName());
    if (lock == nullptr) {
        host.join();
    }
    ASSERT_NE(lock, nullptr) << "the hand-over never made its lock";
    alignas(DWORD) BYTE buffer[1024];
    DWORD needed = 0;
    const BOOL read =
        GetKernelObjectSecurity(lock, DACL_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION,
                                buffer, sizeof buffer, &needed);
    const bool stillHeld = WaitForSingleObject(lock, 0) == WAIT_TIMEOUT;
    CloseHandle(lock);
    host.join();
    ASSERT_TRUE(read) << GetLastError();
    EXPECT_TRUE(stillHeld);

    // One ACE: this user may wait for it and release it, and nothing more.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(buffer, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1);
    ACE_HEADER* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
    ASSERT_EQ(ace->AceType, ACCESS_ALLOWED_ACE_TYPE);
    const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Mask, kWaitAndRelease);
    std::vector<BYTE> user = UserSid();
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), user.data()));

    // Labelled medium, never higher, whoever made it.
    PACL sacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorSacl(buffer, &present, &sacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(sacl, nullptr);
    ASSERT_EQ(sacl->AceCount, 1);
    ASSERT_TRUE(GetAce(sacl, 0, reinterpret_cast<void**>(&ace)));
    ASSERT_EQ(ace->AceType, SYSTEM_MANDATORY_LABEL_ACE_TYPE);
    const auto* label = reinterpret_cast<const SYSTEM_MANDATORY_LABEL_ACE*>(ace);
    BYTE medium[SECURITY_MAX_SID_SIZE];
    DWORD mediumLength = sizeof medium;
    ASSERT_TRUE(CreateWellKnownSid(WinMediumLabelSid, nullptr, medium, &mediumLength));
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&label->SidStart), medium));

    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Trace(), Whole());
}

TEST_F(HandOverLock, LockAnElevatedOneMadeIsOpenedAndWaitedFor) {
    // The other Photoshop holds the lock for two seconds.
    const std::wstring name = lockName();
    LockHeldElsewhere other([&] { return CreateForeignLock(name, kWaitAndRelease, true); }, 2000);
    // Under Wine, too, this DACL keeps CreateMutexW from opening the lock.
    const HANDLE asCreate = CreateMutexW(nullptr, FALSE, name.c_str());
    const DWORD createError = GetLastError();
    const HostResult run = RunHost({"3"});
    other.Join();
    EXPECT_EQ(asCreate, nullptr);
    EXPECT_EQ(createError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    // It handed over whole, with no line about the lock, and only once the lock was free.
    EXPECT_EQ(Trace(), Whole());
    ExpectHandOverBeganAfter(ReadLines(bridge() / "kx_tolvane_filter_trace.log"),
                             other.releasedAtMs());
}

TEST_F(HandOverLock, LockThatGrantsNothingIsTracedAndTheHandOverRuns) {
    const HANDLE lock = CreateForeignLock(lockName(), 0, false);
    const HostResult run = RunHost({"3"});
    CloseHandle(lock);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    std::vector<std::string> expected = Whole();
    expected.insert(expected.begin() + 1,
                    "PluginMain hand-over without its lock: OpenMutexW "
                    "error=" +
                        std::to_string(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Trace(), expected);
}

// Through the host's --fail-import: the plug-in's own call fails as Windows would fail it.
HostResult RunHostFailing(const std::string& import, const std::vector<std::string>& calls,
                          unsigned exitAfterMs = 0) {
    std::wstring line = L"\"" + HostPath().wstring() + L"\" --fail-import " +
                        std::wstring(import.begin(), import.end());
    if (exitAfterMs > 0) {
        line += L" --exit-after-ms " + std::to_wstring(exitAfterMs);
    }
    line += L" \"" + PluginPath().wstring() + L"\"";
    for (const std::string& call : calls) {
        line += L" " + std::wstring(call.begin(), call.end());
    }
    return SplitHostOutput(RunProcess(line));
}

// A lock made again, with its own security or the default, while the hand-over that made it
// holds it: a slow save keeps it held while the test looks.
struct RemadeLock {
    const char* name;
    const char* failure;     // the plug-in's first CreateMutexW fails so
    bool ownSecurity;        // the lock made on the second try has the lock's own DACL
    const char* traceAfter;  // the line traced after the start's, or nullptr
};

void PrintTo(const RemadeLock& lock, std::ostream* out) {
    *out << lock.failure;
}

class LockMadeAgain : public HandOverLock, public ::testing::WithParamInterface<RemadeLock> {};

TEST_P(LockMadeAgain, OnTheSecondTryIsHeldByTheHandOver) {
    isolated.env().Set("KX_STANDIN_SAVE_MS", "3000");
    HostResult run;
    std::thread host([&] { run = RunHostFailing(GetParam().failure, {"3"}); });
    const HANDLE lock = OpenLockOnceMade(lockName());
    const bool held = lock != nullptr && WaitForSingleObject(lock, 0) == WAIT_TIMEOUT;
    const bool ownDacl = lock != nullptr && HasItsOwnDacl(lock);
    if (lock != nullptr) {
        CloseHandle(lock);
    }
    host.join();
    ASSERT_NE(lock, nullptr) << "the hand-over never made its lock";
    EXPECT_TRUE(held);
    EXPECT_EQ(ownDacl, GetParam().ownSecurity);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    std::vector<std::string> expected = Whole();
    if (GetParam().traceAfter != nullptr) {
        expected.insert(expected.begin() + 1, GetParam().traceAfter);
    }
    EXPECT_EQ(Trace(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LockMadeAgain,
    ::testing::Values(
        // Refused, and then not there to open: its last holder closed it in between, so it is
        // made again, as the hand-over's own, and nothing needs saying.
        RemadeLock{"GoneWhenOpened", "KERNEL32.dll!CreateMutexW=5:1", true, nullptr},
        // Refused for another reason than access: made again with the default security.
        RemadeLock{"OwnSecurityRefused", "KERNEL32.dll!CreateMutexW=1450:1", false,
                   "PluginMain hand-over lock with the default security: CreateMutexW "
                   "error=1450"}),
    [](const ::testing::TestParamInfo<RemadeLock>& info) { return info.param.name; });

// A lock that the hand-over cannot give back is abandoned when its thread ends, and says so;
// the hand-over itself was whole.
TEST_F(HandOverLock, LockThatCannotBeGivenBackIsTraced) {
    const HostResult run = RunHostFailing("KERNEL32.dll!ReleaseMutex=288:1", {"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    std::vector<std::string> expected = Whole();
    expected.push_back("PluginMain hand-over lock not given back: ReleaseMutex error=288");
    EXPECT_EQ(Trace(), expected);
}

// The calls that give the hand-over its thread, and the error each fails with.
class NoThread : public HandOverLock, public ::testing::WithParamInterface<const char*> {
  protected:
    std::string failure(const char* count = "") const {
        return std::string("KERNEL32.dll!") + GetParam() + count;
    }
    std::string notStarted() const {
        const std::string call(GetParam());
        return "PluginMain hand-over not started, no thread: " + call.substr(0, call.find('=')) +
               " error=" + call.substr(call.find('=') + 1);
    }
};

TEST_P(NoThread, StartHandsNothingOverAndGivesTheHostItsThreadBack) {
    // A Photoshop that answers: an export run on the host's own thread would wait for that
    // very thread until the export's bound.
    const HostResult run = RunHostFailing(failure(), {"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_EQ(run.heldMs.size(), 1u);
    EXPECT_LT(run.heldMs[0], 1000.0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{Whole().front(), notStarted()}));
    EXPECT_TRUE(ReadLines(isolated.state() / "photoshop.log").empty());
    EXPECT_FALSE(fs::exists(isolated.bridgePath() / "launch_context.json"));
}

TEST_P(NoThread, NextStartThatHasOneHandsOverWhole) {
    const HostResult run = RunHostFailing(failure(":1"), {"3", "3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    ASSERT_TRUE(run.AllUnloaded());
    ASSERT_EQ(run.heldMs.size(), 2u);
    EXPECT_LT(run.heldMs[0], 1000.0);
    std::vector<std::string> expected = Whole();
    expected.insert(expected.begin(), {expected.front(), notStarted()});
    EXPECT_EQ(Trace(), expected);
    EXPECT_EQ(ReadLines(isolated.state() / "photoshop.log").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Calls, NoThread,
                         ::testing::Values("CreateThread=8", "GetModuleHandleExW=87"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             const std::string call(info.param);
                             return call.substr(0, call.find('='));
                         });

TEST_F(HandOverLock, LockWithoutItsOwnSecurityStillServes) {
    const HostResult run = RunHostFailing("ADVAPI32.dll!OpenProcessToken=5", {"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    std::vector<std::string> expected = Whole();
    expected.insert(expected.begin() + 1,
                    "PluginMain hand-over lock with the default security: "
                    "OpenProcessToken error=5");
    EXPECT_EQ(Trace(), expected);
}

}  // namespace
}  // namespace kxtest
