#include "handover_thread.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "../locations/locations.h"
#include "../platform/code_page.h"
#include "../platform/handles.h"
#include "../trace/trace.h"

namespace {

// Building the line may run out of memory, and nothing may leave the hand-over's thread or
// these noexcept calls.
void TraceFailure(const char* what, DWORD error) noexcept {
    try {
        WriteTrace(std::string("PluginMain ") + what + " error=" + std::to_string(error));
    } catch (...) {
    }
}

void TraceFailure(const char* what, const char* call, DWORD error) noexcept {
    try {
        WriteTrace(std::string("PluginMain ") + what + ": " + call +
                   " error=" + std::to_string(error));
    } catch (...) {
    }
}

// An object name may hold no backslash and at most MAX_PATH characters, and two processes may
// spell the same folder differently (case, a short name), so the name carries a hash of the
// folder's long, upper-cased path. Local\: Photoshop windows of one user share a session.
std::wstring HandOverLockName() {
    std::wstring folder = WidenFileApiText(GetBridgeDirectory());
    // The folder was just made; where its long form cannot be had, its own spelling serves.
    const DWORD longLength = GetLongPathNameW(folder.c_str(), nullptr, 0);
    if (longLength > 0) {
        std::wstring longForm(longLength, L'\0');
        const DWORD written = GetLongPathNameW(folder.c_str(), &longForm[0], longLength);
        if (written > 0 && written < longLength) {
            longForm.resize(written);
            folder = longForm;
        }
    }
    std::wstring upper(folder.size(), L'\0');
    const int upperLength = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, folder.c_str(),
                                          static_cast<int>(folder.size()), &upper[0],
                                          static_cast<int>(upper.size()), nullptr, nullptr, 0);
    if (upperLength > 0) {
        upper.resize(static_cast<size_t>(upperLength));
        folder = upper;
    }
    // FNV-1a over the UTF-16 code units.
    std::uint64_t hash = 14695981039346656037ULL;
    for (wchar_t unit : folder) {
        hash = (hash ^ static_cast<std::uint16_t>(unit)) * 1099511628211ULL;
    }
    wchar_t digits[17];
    for (int i = 15; i >= 0; --i) {
        digits[i] = L"0123456789ABCDEF"[hash & 0xF];
        hash >>= 4;
    }
    digits[16] = L'\0';
    return std::wstring(L"Local\\KX_Tolvane.handover.") + digits;
}

void TraceLine(const char* line) noexcept {
    try {
        WriteTrace(line);
    } catch (...) {
    }
}

// The lock's own security. Without it the lock would get its creator's default: an elevated
// Photoshop's grants Administrators and SYSTEM alone, so a normal Photoshop of the same user
// beside it could not take the lock, and the two would work in the folder at once. So every
// process of this user, elevated or not, may wait for it and release it, and its label is
// medium, which an elevated creator would otherwise set higher, where a normal process may
// not release it.
struct LockSecurity {
    SECURITY_DESCRIPTOR descriptor;
    alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    alignas(DWORD) BYTE dacl[sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE];
    alignas(DWORD) BYTE medium[SECURITY_MAX_SID_SIZE];
    alignas(
        DWORD) BYTE sacl[sizeof(ACL) + sizeof(SYSTEM_MANDATORY_LABEL_ACE) + SECURITY_MAX_SID_SIZE];
};

// The name of the call that failed, with its error, or nullptr once `security` is complete.
const char* BuildLockSecurity(LockSecurity& security, DWORD& error) noexcept {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = GetLastError();
        return "OpenProcessToken";
    }
    const UniqueHandle ownedToken(token);
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenUser, security.user, sizeof security.user, &length)) {
        error = GetLastError();
        return "GetTokenInformation";
    }
    const PSID user = reinterpret_cast<TOKEN_USER*>(security.user)->User.Sid;
    const PACL dacl = reinterpret_cast<PACL>(security.dacl);
    const PACL sacl = reinterpret_cast<PACL>(security.sacl);
    DWORD mediumLength = sizeof security.medium;
    if (!InitializeSecurityDescriptor(&security.descriptor, SECURITY_DESCRIPTOR_REVISION)) {
        error = GetLastError();
        return "InitializeSecurityDescriptor";
    }
    if (!InitializeAcl(dacl, sizeof security.dacl, ACL_REVISION) ||
        !InitializeAcl(sacl, sizeof security.sacl, ACL_REVISION)) {
        error = GetLastError();
        return "InitializeAcl";
    }
    if (!AddAccessAllowedAce(dacl, ACL_REVISION, SYNCHRONIZE | MUTEX_MODIFY_STATE, user)) {
        error = GetLastError();
        return "AddAccessAllowedAce";
    }
    if (!CreateWellKnownSid(WinMediumLabelSid, nullptr, security.medium, &mediumLength)) {
        error = GetLastError();
        return "CreateWellKnownSid";
    }
    if (!AddMandatoryAce(sacl, ACL_REVISION, 0, SYSTEM_MANDATORY_LABEL_NO_WRITE_UP,
                         security.medium)) {
        error = GetLastError();
        return "AddMandatoryAce";
    }
    if (!SetSecurityDescriptorDacl(&security.descriptor, TRUE, dacl, FALSE) ||
        !SetSecurityDescriptorSacl(&security.descriptor, TRUE, sacl, FALSE)) {
        error = GetLastError();
        return "SetSecurityDescriptor";
    }
    return nullptr;
}

// The lock, made with its own security or, where another process made it first, opened.
UniqueHandle OpenHandOverLock(const std::wstring& name) noexcept {
    LockSecurity security;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &security.descriptor, FALSE};
    DWORD securityError = 0;
    if (const char* failed = BuildLockSecurity(security, securityError)) {
        // The default security still serves every Photoshop of the user that runs as this
        // one does.
        TraceFailure("hand-over lock with the default security", failed, securityError);
        attributes.lpSecurityDescriptor = nullptr;
    }
    UniqueHandle lock(CreateMutexW(&attributes, FALSE, name.c_str()));
    if (lock) {
        return lock;
    }
    const DWORD error = GetLastError();
    // CreateMutexW asks for every right, which a lock of another's making need not grant;
    // waiting and releasing are all this needs.
    if (error == ERROR_ACCESS_DENIED) {
        lock.reset(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str()));
        if (!lock) {
            TraceFailure("hand-over without its lock: OpenMutexW", GetLastError());
        }
        return lock;
    }
    TraceFailure("hand-over without its lock: CreateMutexW", error);
    return lock;
}

// Hand-overs of this process that wait for the lock of a bridge folder, one at most for each
// folder. A start that would wait behind one of them joins it instead: the one waiting
// exports the document active when its turn comes and writes the same files, so a second one
// would add nothing but a thread and its memory, and a hundred starts in a row (a batch, a
// recorded action) would each leave one. The library stays loaded while any hand-over of it
// runs, so this outlives every entry it holds; it is constant-initialised, so loading runs no
// code for it.
struct WaitingHandOver {
    bool used;
    wchar_t lockName[64];
};
SRWLOCK waitingGuard = SRWLOCK_INIT;
WaitingHandOver waiting[8];

enum class Waiting {
    kJoined,      // one waits already: nothing more to do
    kRegistered,  // this one is the folder's waiting hand-over until it takes the lock
    kUntracked,   // no room to note it: it waits as any other
};

Waiting JoinOrRegisterWaiting(const std::wstring& lockName) noexcept {
    if (lockName.size() >= sizeof waiting[0].lockName / sizeof(wchar_t)) {
        return Waiting::kUntracked;
    }
    AcquireSRWLockExclusive(&waitingGuard);
    WaitingHandOver* free = nullptr;
    Waiting result = Waiting::kUntracked;
    for (WaitingHandOver& entry : waiting) {
        if (entry.used && lockName == entry.lockName) {
            result = Waiting::kJoined;
            break;
        }
        if (!entry.used && free == nullptr) {
            free = &entry;
        }
    }
    if (result != Waiting::kJoined && free != nullptr) {
        free->used = true;
        std::copy(lockName.begin(), lockName.end(), free->lockName);
        free->lockName[lockName.size()] = L'\0';
        result = Waiting::kRegistered;
    }
    ReleaseSRWLockExclusive(&waitingGuard);
    return result;
}

void StopWaiting(const std::wstring& lockName) noexcept {
    AcquireSRWLockExclusive(&waitingGuard);
    for (WaitingHandOver& entry : waiting) {
        if (entry.used && lockName == entry.lockName) {
            entry.used = false;
            break;
        }
    }
    ReleaseSRWLockExclusive(&waitingGuard);
}

// `waitMs` bounds the wait for a hand-over under way: INFINITE on a thread of our own, none on
// the host's, where a hand-over of this process that holds the lock could never finish, since
// its export needs the very thread that would wait for it. An empty `lockName` runs without
// the lock; `registered` says whether this one is its folder's waiting hand-over.
void RunOneAtATime(void (*handOver)(), const std::wstring& lockName, bool registered,
                   DWORD waitMs) noexcept {
    UniqueHandle lock;
    if (!lockName.empty()) {
        lock = OpenHandOverLock(lockName);
    }
    bool owned = false;
    if (lock) {
        // A hand-over under way ends within the export's bound and the launch's. One whose
        // thread or process died leaves the lock abandoned, which hands it on like a release.
        const DWORD waited = WaitForSingleObject(lock.get(), waitMs);
        owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        if (waited == WAIT_ABANDONED) {
            TraceLine("PluginMain hand-over after one that ended without releasing the lock");
        } else if (waited == WAIT_TIMEOUT) {
            TraceFailure("hand-over without its lock: another under way, WaitForSingleObject",
                         WAIT_TIMEOUT);
        } else if (!owned) {
            TraceFailure("hand-over without its lock: WaitForSingleObject", GetLastError());
        }
    }
    // From here a start must wait for this one rather than join it: the document it exports
    // is chosen from now on.
    if (registered) {
        StopWaiting(lockName);
    }
    handOver();
    if (owned) {
        // Only the owner's thread may release it, and this is that thread.
        ReleaseMutex(lock.get());
    }
}

struct HandOverThreadStart {
    void (*handOver)();
    HMODULE module;
    std::wstring lockName;
    bool registered;
};

DWORD WINAPI HandOverThread(void* parameter) {
    HandOverThreadStart* start = static_cast<HandOverThreadStart*>(parameter);
    const HMODULE module = start->module;
    RunOneAtATime(start->handOver, start->lockName, start->registered, INFINITE);
    delete start;
    // The host may have freed the library long ago; this reference kept its code here, and
    // giving it up must be the thread's very last act.
    FreeLibraryAndExitThread(module, 0);
}

// This module, with a reference of its own.
HMODULE ReferenceThisModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&HandOverThread), &module)) {
        TraceFailure("hand-over on the host's thread: GetModuleHandleExW", GetLastError());
        return nullptr;
    }
    return module;
}

// Empty where the folder cannot be named (the file-API code page cannot spell it, memory ran
// out): the hand-over meets that too and traces it, and runs without the lock.
std::wstring LockNameOrEmpty() noexcept {
    try {
        return HandOverLockName();
    } catch (...) {
        return std::wstring();
    }
}

// Starts the hand-over on a thread of its own; false, with nothing started, where none can be
// had.
bool StartHandOverThread(void (*handOver)(), const std::wstring& lockName,
                         bool registered) noexcept {
    // Taken here, before the thread exists: a thread that took it first thing would race the
    // host's FreeLibrary, which may come the moment this call returns.
    const HMODULE module = ReferenceThisModule();
    if (module == nullptr) {
        return false;
    }
    HandOverThreadStart* start = nullptr;
    try {
        start = new HandOverThreadStart{handOver, module, lockName, registered};
    } catch (...) {
        TraceFailure("hand-over on the host's thread: new", ERROR_NOT_ENOUGH_MEMORY);
    }
    if (start != nullptr) {
        const UniqueHandle thread(CreateThread(nullptr, 0, HandOverThread, start, 0, nullptr));
        if (thread) {
            return true;
        }
        TraceFailure("hand-over on the host's thread: CreateThread", GetLastError());
        delete start;
    }
    FreeLibrary(module);
    return false;
}

}  // namespace

void StartHandOverBesideHost(void (*handOver)()) noexcept {
    const std::wstring lockName = LockNameOrEmpty();
    const Waiting waits = lockName.empty() ? Waiting::kUntracked : JoinOrRegisterWaiting(lockName);
    if (waits == Waiting::kJoined) {
        TraceLine("PluginMain hand-over joins the one waiting in this bridge folder");
        return;
    }
    const bool registered = waits == Waiting::kRegistered;
    if (!StartHandOverThread(handOver, lockName, registered)) {
        RunOneAtATime(handOver, lockName, registered, 0);
    }
}
