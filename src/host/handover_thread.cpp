#include "handover_thread.h"

#include <windows.h>

#include <cstdint>
#include <string>

#include "../locations/locations.h"
#include "../trace/trace.h"
#include "handover_lock.h"

namespace {

// Hand-overs of this process that wait for the lock of a bridge folder, one at most for each
// folder. A start that would wait behind one of them joins it instead: the one waiting
// exports the document active when its turn comes and writes the same files, so a second one
// would add nothing but a thread and its memory, and a hundred starts in a row (a batch, a
// recorded action) would each leave one. A folder is known here by a hash of its spelling,
// which within one process comes from the same environment each time; naming its lock takes
// longer (its long path, above all) and is left to the hand-over's thread. The library stays
// loaded while any hand-over of it runs, so this outlives every entry it holds; it is
// constant-initialised, so loading runs no code for it.
struct WaitingHandOver {
    bool used;
    std::uint64_t folder;
};
SRWLOCK waitingGuard = SRWLOCK_INIT;
WaitingHandOver waiting[8];

enum class Waiting {
    kJoined,      // one waits already: nothing more to do
    kRegistered,  // this one is the folder's waiting hand-over until it takes the lock
    kUntracked,   // no room to note it: it waits as any other
};

// FNV-1a over the bytes of the folder's spelling.
std::uint64_t FolderKey(const std::string& folder) noexcept {
    std::uint64_t hash = 14695981039346656037ULL;
    for (char byte : folder) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
    }
    return hash;
}

Waiting JoinOrRegisterWaiting(std::uint64_t folder) noexcept {
    AcquireSRWLockExclusive(&waitingGuard);
    WaitingHandOver* free = nullptr;
    Waiting result = Waiting::kUntracked;
    for (WaitingHandOver& entry : waiting) {
        if (entry.used && entry.folder == folder) {
            result = Waiting::kJoined;
            break;
        }
        if (!entry.used && free == nullptr) {
            free = &entry;
        }
    }
    if (result != Waiting::kJoined && free != nullptr) {
        free->used = true;
        free->folder = folder;
        result = Waiting::kRegistered;
    }
    ReleaseSRWLockExclusive(&waitingGuard);
    return result;
}

void StopWaiting(std::uint64_t folder) noexcept {
    AcquireSRWLockExclusive(&waitingGuard);
    for (WaitingHandOver& entry : waiting) {
        if (entry.used && entry.folder == folder) {
            entry.used = false;
            break;
        }
    }
    ReleaseSRWLockExclusive(&waitingGuard);
}

struct HandOverThreadStart {
    void (*handOver)();
    HMODULE module;
    std::string bridgeFolder;
    bool registered;
};

DWORD WINAPI HandOverThread(void* parameter) {
    HandOverThreadStart* start = static_cast<HandOverThreadStart*>(parameter);
    const HMODULE module = start->module;
    {
        const HeldHandOverLock lock = TakeHandOverLock(start->bridgeFolder);
        // From here a start must wait for this one rather than join it: the document it
        // exports is chosen from now on.
        if (start->registered) {
            StopWaiting(FolderKey(start->bridgeFolder));
        }
        start->handOver();
        // The lock is given back here, on the thread that owns it.
    }
    delete start;
    // The host may have freed the library long ago; this reference kept its code here, and
    // giving it up must be the thread's very last act.
    FreeLibraryAndExitThread(module, 0);
}

// Building the line may run out of memory, and nothing may leave these noexcept calls.
void TraceNotStarted(const char* call, DWORD error) noexcept {
    try {
        WriteTrace(std::string("PluginMain hand-over not started, no thread: ") + call +
                   " error=" + std::to_string(error));
    } catch (...) {
    }
}

// Starts the hand-over on a thread of its own; false, with the cause traced and nothing
// started, where none can be had.
bool StartHandOverThread(void (*handOver)(), const std::string& bridgeFolder,
                         bool registered) noexcept {
    // Taken here, before the thread exists: a thread that took it first thing would race the
    // host's FreeLibrary, which may come the moment this call returns.
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&HandOverThread), &module)) {
        TraceNotStarted("GetModuleHandleExW", GetLastError());
        return false;
    }
    HandOverThreadStart* start = nullptr;
    try {
        start = new HandOverThreadStart{handOver, module, bridgeFolder, registered};
    } catch (...) {
        TraceNotStarted("new", ERROR_NOT_ENOUGH_MEMORY);
    }
    if (start != nullptr) {
        const UniqueHandle thread(CreateThread(nullptr, 0, HandOverThread, start, 0, nullptr));
        if (thread) {
            return true;
        }
        TraceNotStarted("CreateThread", GetLastError());
        delete start;
    }
    FreeLibrary(module);
    return false;
}

// Empty where the folder cannot be named (the file-API code page cannot spell it, memory ran
// out): the hand-over meets that too and traces it, and runs without the lock.
std::string BridgeFolderOrEmpty() noexcept {
    try {
        return GetBridgeDirectory();
    } catch (...) {
        return std::string();
    }
}

}  // namespace

void StartHandOverBesideHost(void (*handOver)()) noexcept {
    const std::string bridgeFolder = BridgeFolderOrEmpty();
    const std::uint64_t folder = FolderKey(bridgeFolder);
    const Waiting waits =
        bridgeFolder.empty() ? Waiting::kUntracked : JoinOrRegisterWaiting(folder);
    if (waits == Waiting::kJoined) {
        try {
            WriteTrace("PluginMain hand-over joins the one waiting in this bridge folder");
        } catch (...) {
        }
        return;
    }
    const bool registered = waits == Waiting::kRegistered;
    // A start with no thread hands nothing over: on the host's own thread the export could
    // only wait out its bound, since the host serves it on that very thread. Nor may a later
    // start join it.
    if (!StartHandOverThread(handOver, bridgeFolder, registered) && registered) {
        StopWaiting(folder);
    }
}
