#include "handover_thread.h"

#include <windows.h>

#include <cstdint>
#include <new>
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

// `waitMs` bounds the wait for a hand-over under way: INFINITE on a thread of our own, none on
// the host's, where a hand-over of this process that holds the lock could never finish, since
// its export needs the very thread that would wait for it.
void RunOneAtATime(void (*handOver)(), DWORD waitMs) noexcept {
    UniqueHandle lock;
    try {
        lock.reset(CreateMutexW(nullptr, FALSE, HandOverLockName().c_str()));
        if (!lock) {
            TraceFailure("hand-over without its lock: CreateMutexW", GetLastError());
        }
    } catch (...) {
        // A folder the file-API code page cannot spell, which the hand-over meets and traces
        // as well, or memory exhausted: it runs without the lock.
    }
    bool owned = false;
    if (lock) {
        // A hand-over under way ends within the export's bound and the launch's start. One
        // whose process died leaves the lock abandoned, which hands it on like a release.
        const DWORD waited = WaitForSingleObject(lock.get(), waitMs);
        owned = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
        if (waited == WAIT_TIMEOUT) {
            TraceFailure("hand-over without its lock: another under way, WaitForSingleObject",
                         WAIT_TIMEOUT);
        } else if (!owned) {
            TraceFailure("hand-over without its lock: WaitForSingleObject", GetLastError());
        }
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
};

DWORD WINAPI HandOverThread(void* parameter) {
    const HandOverThreadStart start = *static_cast<HandOverThreadStart*>(parameter);
    delete static_cast<HandOverThreadStart*>(parameter);
    RunOneAtATime(start.handOver, INFINITE);
    // The host may have freed the library long ago; this reference kept its code here, and
    // giving it up must be the thread's very last act.
    FreeLibraryAndExitThread(start.module, 0);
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

}  // namespace

void StartHandOverBesideHost(void (*handOver)()) noexcept {
    // Taken here, before the thread exists: a thread that took it first thing would race the
    // host's FreeLibrary, which may come the moment this call returns.
    const HMODULE module = ReferenceThisModule();
    if (module != nullptr) {
        HandOverThreadStart* start = new (std::nothrow) HandOverThreadStart{handOver, module};
        if (start == nullptr) {
            TraceFailure("hand-over on the host's thread: new", ERROR_NOT_ENOUGH_MEMORY);
        } else {
            const UniqueHandle thread(CreateThread(nullptr, 0, HandOverThread, start, 0, nullptr));
            if (thread) {
                return;
            }
            TraceFailure("hand-over on the host's thread: CreateThread", GetLastError());
            delete start;
        }
        FreeLibrary(module);
    }
    RunOneAtATime(handOver, 0);
}
