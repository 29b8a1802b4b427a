// A stand-in for the host application: it loads a filter plug-in the way the host does and
// drives it through a sequence of selector calls, reporting what each call did. Like the host,
// it serves its own automation from its main thread, a single-threaded apartment, which can
// answer a call from outside only while the host is back in its message loop, not while it is
// inside a plug-in call (photoshop_automation.h says how it is configured and what it records).
//
//   kx_host [--oem] [--env NAME=VALUE]... [--repeat N] [--memory-every N]
//           [--exclusive-check DIR] [--report-process] [--exit-after-ms N]
//           [--unload-wait-ms N] [--stay-ms N] [--fail-import DLL!FUNCTION=ERROR[:COUNT]]
//           [--report-each-call] [--user-registry SUBKEY] [--machine-registry SUBKEY]
//           PLUGIN CALL...
//   kx_host --serve               serves the automation alone, until a WM_QUIT reaches its
//                                 main thread; prints "serving" once it can be reached
//   kx_host --register-automation writes the automation's names into the registry
//   kx_host --serve-until FILE    serves as --serve does, until FILE exists
//   kx_host --record-start FILE ARG...
//                                 appends its arguments to FILE and ends: the local server of
//                                 a version that is installed but not running, which COM
//                                 starts with -Embedding when a client asks for its class
//
// CALL is a selector number, optionally followed by ':' and flags: 'r' passes no filter
// record, 'p' no result pointer, 'd' no data-slot pointer. --oem switches the process's file
// APIs to the OEM code page before the plug-in is loaded. --env sets a variable inside the
// host's process before the plug-in is loaded (Wine replaces APPDATA, USERPROFILE and the like
// with its own when it starts a program, so they cannot be passed in from outside). The value
// is set as wide text, as Windows sets a user's folders, and the C runtime derives its narrow
// copy from it, with the substitutes the ANSI code page makes for what it cannot spell.
//
// One filter run is: load the plug-in, make the calls, free the plug-in and pump messages until
// it is unloaded, bounded by --unload-wait-ms (400 s unless told). --repeat makes N runs.
// --exit-after-ms ends the process N ms after the last call instead, pumping messages until
// then, as a host that is closed does: it neither frees the plug-in nor waits for it.
//
// Output, one line each:
//   entry=NAME                        the entry point named by the property list
//   call N selector=S result=R changed=RANGES data=D
//   held call=N ms=M                  how long call N held the host's thread
//   unloaded ms=M                     the plug-in was unloaded M ms after it was freed
//   unload timed out ms=M             ... or was still loaded when the bound passed
// R is the result code written, "untouched" when the slot kept its sentinel, or "none" when no
// pointer was passed. RANGES lists the record's bytes that the call changed, as
// FIRST-LAST:HEX, or "none". D is "same", "changed" or "none".
// --memory-every prints, at the end of a run whose last call is a multiple of N,
//   memory after=K heap=BYTES threads=T
// --fail-import makes one function that the plug-in imports fail, by patching that one entry of
// its import table after each load: the call sets the last error to ERROR and returns 0 (which
// is how CreateThread, OpenProcessToken, CreateMutexW and most Win32 calls fail), whatever it
// was given. With COUNT, only the process's first COUNT calls of it fail, in every load
// together, and later ones reach the function. The host is a test program; the plug-in carries
// no switch of its own for this.
// --report-each-call prints after every call
//   after call=N plugin-threads=T private=BYTES
// T counts the threads of this process that began in the plug-in's code; BYTES is the
// process's committed private memory (thread stacks included), summed over its regions.
// --exclusive-check opens every file in DIR without sharing once the runs are done and prints
// "exclusive NAME ok" or "exclusive NAME busy": a file the plug-in left open is busy.
// --report-process prints, once the calls are done, what of the host's own process the
// plug-in must leave alone:
//   process folder=CURRENT_FOLDER NoDefaultCurrentDirectoryInExePath=VALUE  (or "unset")
// --user-registry and --machine-registry give the process a user's or a machine's registry of
// its own (RegOverridePredefKey), from after the automation is served and before the plug-in
// is loaded: HKCU\SUBKEY\user stands in for HKEY_CURRENT_USER, HKCU\SUBKEY\machine for
// HKEY_LOCAL_MACHINE. Under Wine, COM calls into a host whose HKEY_LOCAL_MACHINE is replaced
// no longer reach its automation.
// Exit status: 0 after all calls, 3 on a usage error, 4 when the plug-in cannot be loaded, 5
// when the automation cannot be served, 6 after a crash in any of its threads (printed as
// "crash code=HEX"), 7 when the plug-in does not import the function --fail-import names.

#include <windows.h>

#include <objbase.h>
#include <tlhelp32.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "photoshop_automation.h"

namespace {

// Larger than the host's real filter record, so a write past any known field shows up too.
constexpr size_t kRecordBlockSize = 1024;
constexpr std::int16_t kResultSentinel = 0x5A5A;
constexpr std::intptr_t kDataSentinel = static_cast<std::intptr_t>(0x5A5A5A5A5A5A5A5AULL);

using EntryPoint = void (*)(std::int16_t, void*, std::intptr_t*, std::int16_t*);

unsigned char SentinelByte(size_t offset) {
    // Never zero, so a cleared field always differs from what was there.
    return static_cast<unsigned char>(0x80 | ((offset * 7) & 0x7F));
}

bool ReadPropertyListEntryName(const wchar_t* pluginPath, std::string& entry) {
    HMODULE image = LoadLibraryExW(pluginPath, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) {
        return false;
    }
    bool found = false;
    HRSRC info =
        FindResourceExW(image, L"JSON", L"JSON_PIPL", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    HGLOBAL loaded = info ? LoadResource(image, info) : nullptr;
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (bytes != nullptr) {
        const std::string json(bytes, SizeofResource(image, info));
        const std::string key = "\"CodeEntryPointWin64\"";
        size_t at = json.find(key);
        if (at != std::string::npos) {
            at = json.find(':', at + key.size());
            size_t open = at == std::string::npos ? at : json.find('"', at);
            size_t close = open == std::string::npos ? open : json.find('"', open + 1);
            if (close != std::string::npos) {
                entry = json.substr(open + 1, close - open - 1);
                found = !entry.empty();
            }
        }
    }
    FreeLibrary(image);
    return found;
}

bool OverrideRegistryRoot(HKEY root, const std::wstring& subkey, const wchar_t* hive) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (subkey + hive).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    // The override holds a key of its own.
    const bool done = RegOverridePredefKey(root, key) == ERROR_SUCCESS;
    RegCloseKey(key);
    return done;
}

bool SetWideEnvironmentEntry(const wchar_t* entry) {
    const wchar_t* equals = std::wcschr(entry, L'=');
    if (equals == nullptr || equals == entry) {
        return false;
    }
    const std::wstring name(entry, equals);
    // The C runtime's copies first, then the process environment that children and
    // GetEnvironmentVariableW see, so the two always agree.
    return _wputenv_s(name.c_str(), equals + 1) == 0 &&
           SetEnvironmentVariableW(name.c_str(), equals[1] == L'\0' ? nullptr : equals + 1) !=
               FALSE;
}

// Bytes in busy blocks of every heap of the process: what its code holds allocated. (Wine
// reports no private byte count for a process.)
size_t HeapBytesInUse() {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    size_t inUse = 0;
    for (DWORD i = 0; i < count && i < 64; ++i) {
        PROCESS_HEAP_ENTRY entry{};
        HeapLock(heaps[i]);
        while (HeapWalk(heaps[i], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
                inUse += entry.cbData;
            }
        }
        HeapUnlock(heaps[i]);
    }
    return inUse;
}

std::string Utf8(const std::wstring& wide) {
    std::string out(wide.size() * 4, '\0');
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      &out[0], static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

std::string DescribeChanges(const std::vector<unsigned char>& before,
                            const std::vector<unsigned char>& after) {
    std::string ranges;
    size_t i = 0;
    while (i < after.size()) {
        if (before[i] == after[i]) {
            ++i;
            continue;
        }
        size_t last = i;
        while (last + 1 < after.size() && before[last + 1] != after[last + 1]) {
            ++last;
        }
        char head[48];
        std::snprintf(head, sizeof head, "%s%zu-%zu:", ranges.empty() ? "" : ",", i, last);
        ranges += head;
        for (size_t k = i; k <= last; ++k) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", after[k]);
            ranges += hex;
        }
        i = last + 1;
    }
    return ranges.empty() ? "none" : ranges;
}

// Threads of this process, the host's own and any a plug-in left running.
int ThreadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            ++count;
        }
    }
    CloseHandle(snapshot);
    return count;
}

double MillisecondsBetween(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

// Dispatches messages, and with them the automation calls waiting for this thread, until
// `done` says so or the bound passes. False when the bound passed first.
template <typename Done>
bool PumpUntil(Done done, ULONGLONG boundMs) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                return done(true);
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done(false)) {
            return true;
        }
        if (GetTickCount64() - start >= boundMs) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

bool IsLoaded(const std::wstring& modulePath) {
    HMODULE module = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, modulePath.c_str(),
                              &module) != FALSE;
}

// The host's side of COM: a single-threaded apartment serving the automation, for as long as
// this object lives.
class Automation {
  public:
    bool Start() {
        const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (FAILED(result)) {
            std::fprintf(stderr, "kx_host: CoInitializeEx 0x%08lX\n",
                         static_cast<unsigned long>(result));
            return false;
        }
        initialised_ = true;
        std::string why;
        if (!standin::StartAutomation(why)) {
            std::fprintf(stderr, "kx_host: cannot serve the automation: %s\n", why.c_str());
            return false;
        }
        serving_ = true;
        return true;
    }
    ~Automation() {
        if (serving_) {
            standin::StopAutomation();
        }
        if (initialised_) {
            CoUninitialize();
        }
    }

  private:
    bool initialised_ = false;
    bool serving_ = false;
};

// A plug-in thread that crashes after the host's calls must not pass for a clean run: Wine
// would hand it to its debugger and still end the process with 0.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS* exception) {
    std::printf("crash code=0x%08lX\n",
                static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
    std::fflush(stdout);
    ExitProcess(6);
}

// --fail-import: which import, the error it fails with, and how many calls fail (0: all).
struct FailingImport {
    std::string dll;
    std::string function;
    DWORD error = 0;
    LONG count = 0;
};
DWORD failingImportError = 0;
// With a count: the calls still to fail, and the function the entry held.
LONG failuresLeft = 0;
bool failuresCounted = false;
ULONG_PTR realFunction = 0;

// Stands in for any imported function: the x64 calling convention lets a function stand for
// one that takes other arguments, since the caller cleans up. Once the counted failures have
// come, it hands the call on with what may be its arguments: the first four in their registers
// and eight more from the caller's stack, which is there to be read (and is only read) whatever
// the call was given, and of which the function uses only its own. None of the calls failed
// this way takes a floating-point argument. Putting the real function back into the entry would
// not do: the compiler may keep an import's address in a register, across a loop.
ULONG_PTR WINAPI FailWithImportError(ULONG_PTR a, ULONG_PTR b, ULONG_PTR c, ULONG_PTR d,
                                     ULONG_PTR e, ULONG_PTR f, ULONG_PTR g, ULONG_PTR h,
                                     ULONG_PTR i, ULONG_PTR j, ULONG_PTR k, ULONG_PTR l) {
    if (failuresCounted && InterlockedDecrement(&failuresLeft) < 0) {
        using AnyFunction =
            ULONG_PTR(WINAPI*)(ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR,
                               ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR, ULONG_PTR);
        return reinterpret_cast<AnyFunction>(realFunction)(a, b, c, d, e, f, g, h, i, j, k, l);
    }
    SetLastError(failingImportError);
    return 0;
}

bool ParseFailingImport(const wchar_t* text, FailingImport& failing) {
    const std::wstring failure(text);
    const size_t bang = failure.find(L'!');
    const size_t equals = failure.find(L'=', bang == std::wstring::npos ? 0 : bang);
    if (bang == std::wstring::npos || bang == 0 || equals == std::wstring::npos ||
        equals == bang + 1 || equals + 1 == failure.size()) {
        return false;
    }
    failing.dll = Utf8(failure.substr(0, bang));
    failing.function = Utf8(failure.substr(bang + 1, equals - bang - 1));
    wchar_t* end = nullptr;
    failing.error = std::wcstoul(failure.c_str() + equals + 1, &end, 10);
    if (*end == L':') {
        const wchar_t* countText = end + 1;
        failing.count = std::wcstol(countText, &end, 10);
        if (end == countText || failing.count < 1) {
            return false;
        }
    }
    return *end == L'\0';
}

// Points the plug-in's import table entry for the function at FailWithImportError.
bool PatchImport(HMODULE plugin, const FailingImport& failing) {
    BYTE* base = reinterpret_cast<BYTE*>(plugin);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return false;
    }
    for (auto* descriptor =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (_stricmp(reinterpret_cast<const char*>(base + descriptor->Name), failing.dll.c_str()) !=
            0) {
            continue;
        }
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
            base + (descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk
                                                        : descriptor->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (size_t i = 0; names[i].u1.AddressOfData != 0; ++i) {
            if (IMAGE_SNAP_BY_ORDINAL(names[i].u1.Ordinal)) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names[i].u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name),
                            failing.function.c_str()) != 0) {
                continue;
            }
            failingImportError = failing.error;
            realFunction = slots[i].u1.Function;
            DWORD protection = 0;
            if (!VirtualProtect(&slots[i], sizeof slots[i], PAGE_READWRITE, &protection)) {
                return false;
            }
            slots[i].u1.Function = reinterpret_cast<ULONG_PTR>(&FailWithImportError);
            VirtualProtect(&slots[i], sizeof slots[i], protection, &protection);
            return true;
        }
    }
    return false;
}

// Threads of this process that began in the module's code: those the plug-in started.
int ThreadsStartedIn(HMODULE module) {
    using QueryThread = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const int kStartAddress = 9;  // ThreadQuerySetWin32StartAddress
    const auto query = reinterpret_cast<QueryThread>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    const BYTE* base = reinterpret_cast<const BYTE*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const BYTE* end = base + nt->OptionalHeader.SizeOfImage;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (query == nullptr || snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) {
            continue;
        }
        const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) {
            continue;
        }
        void* start = nullptr;
        if (query(thread, kStartAddress, &start, sizeof start, nullptr) == 0 &&
            static_cast<const BYTE*>(start) >= base && static_cast<const BYTE*>(start) < end) {
            ++count;
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return count;
}

// Committed private memory of the process: heaps, thread stacks, whatever was allocated.
size_t PrivateBytes() {
    size_t bytes = 0;
    MEMORY_BASIC_INFORMATION region{};
    for (const BYTE* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const BYTE*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            bytes += region.RegionSize;
        }
    }
    return bytes;
}

int Serve() {
    Automation automation;
    if (!automation.Start()) {
        return 5;
    }
    std::printf("serving\n");
    std::fflush(stdout);
    // Ends on WM_QUIT; the bound only keeps a forgotten one from living for ever.
    PumpUntil([](bool quit) { return quit; }, 600000);
    return 0;
}

// For callers outside Wine, which cannot post the quit message.
int ServeUntil(const wchar_t* stopFile) {
    Automation automation;
    if (!automation.Start()) {
        return 5;
    }
    std::printf("serving\n");
    std::fflush(stdout);
    const std::wstring stop(stopFile);
    PumpUntil(
        [&](bool quit) {
            return quit || GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES;
        },
        600000);
    return 0;
}

int RecordStart(int argc, wchar_t** argv) {
    std::wstring line;
    for (int i = 3; i < argc; ++i) {
        line += (i > 3 ? L" " : L"") + std::wstring(argv[i]);
    }
    const HANDLE file = CreateFileW(argv[2], FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    const std::string text = Utf8(line) + "\n";
    DWORD written = 0;
    const BOOL ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Line feeds only, so that callers read exactly what is printed.
    _setmode(_fileno(stdout), _O_BINARY);
    SetUnhandledExceptionFilter(ReportCrash);
    if (argc == 2 && std::wcscmp(argv[1], L"--serve") == 0) {
        return Serve();
    }
    if (argc == 3 && std::wcscmp(argv[1], L"--serve-until") == 0) {
        return ServeUntil(argv[2]);
    }
    if (argc >= 3 && std::wcscmp(argv[1], L"--record-start") == 0) {
        return RecordStart(argc, argv);
    }
    if (argc == 2 && std::wcscmp(argv[1], L"--register-automation") == 0) {
        std::string why;
        if (!standin::RegisterAutomationNames(why)) {
            std::fprintf(stderr, "kx_host: %s\n", why.c_str());
            return 5;
        }
        return 0;
    }
    int next = 1;
    if (next < argc && std::wcscmp(argv[next], L"--oem") == 0) {
        SetFileApisToOEM();
        ++next;
    }
    while (next + 1 < argc && std::wcscmp(argv[next], L"--env") == 0) {
        if (!SetWideEnvironmentEntry(argv[next + 1])) {
            std::fprintf(stderr, "kx_host: bad --env '%ls'\n", argv[next + 1]);
            return 3;
        }
        next += 2;
    }
    long repeat = 1;
    long memoryEvery = 0;
    long unloadWaitMs = 400000;
    long stayMs = 300;
    const wchar_t* exclusiveCheck = nullptr;
    bool reportProcess = false;
    long exitAfterMs = -1;
    FailingImport failingImport;
    bool reportEachCall = false;
    const wchar_t* userRegistry = nullptr;
    const wchar_t* machineRegistry = nullptr;
    for (;;) {
        if (next < argc && std::wcscmp(argv[next], L"--report-process") == 0) {
            reportProcess = true;
            next += 1;
            continue;
        }
        if (next + 1 < argc && std::wcscmp(argv[next], L"--user-registry") == 0) {
            userRegistry = argv[next + 1];
            next += 2;
            continue;
        }
        if (next + 1 < argc && std::wcscmp(argv[next], L"--machine-registry") == 0) {
            machineRegistry = argv[next + 1];
            next += 2;
            continue;
        }
        if (next < argc && std::wcscmp(argv[next], L"--report-each-call") == 0) {
            reportEachCall = true;
            next += 1;
            continue;
        }
        if (next + 1 < argc && std::wcscmp(argv[next], L"--fail-import") == 0) {
            if (!ParseFailingImport(argv[next + 1], failingImport)) {
                std::fprintf(stderr, "kx_host: bad --fail-import '%ls'\n", argv[next + 1]);
                return 3;
            }
            failuresCounted = failingImport.count > 0;
            failuresLeft = failingImport.count;
            next += 2;
            continue;
        }
        if (next + 1 < argc && std::wcscmp(argv[next], L"--repeat") == 0) {
            repeat = std::wcstol(argv[next + 1], nullptr, 10);
        } else if (next + 1 < argc && std::wcscmp(argv[next], L"--memory-every") == 0) {
            memoryEvery = std::wcstol(argv[next + 1], nullptr, 10);
        } else if (next + 1 < argc && std::wcscmp(argv[next], L"--exit-after-ms") == 0) {
            exitAfterMs = std::wcstol(argv[next + 1], nullptr, 10);
        } else if (next + 1 < argc && std::wcscmp(argv[next], L"--stay-ms") == 0) {
            stayMs = std::wcstol(argv[next + 1], nullptr, 10);
        } else if (next + 1 < argc && std::wcscmp(argv[next], L"--unload-wait-ms") == 0) {
            unloadWaitMs = std::wcstol(argv[next + 1], nullptr, 10);
        } else if (next + 1 < argc && std::wcscmp(argv[next], L"--exclusive-check") == 0) {
            exclusiveCheck = argv[next + 1];
        } else {
            break;
        }
        next += 2;
    }
    if (argc - next < 1 || repeat < 1 || unloadWaitMs < 0 || stayMs < 0) {
        std::fprintf(
            stderr,
            "usage: kx_host [--oem] [--env NAME=VALUE]... [--repeat N] [--memory-every N] "
            "[--exclusive-check DIR] [--report-process] [--exit-after-ms N] "
            "[--unload-wait-ms N] [--stay-ms N] [--fail-import DLL!FUNCTION=ERROR[:COUNT]] "
            "[--report-each-call] [--user-registry SUBKEY] [--machine-registry SUBKEY] "
            "PLUGIN CALL...\n"
            "       kx_host --serve | --register-automation\n");
        return 3;
    }
    const wchar_t* pluginPath = argv[next++];

    std::string entryName;
    if (!ReadPropertyListEntryName(pluginPath, entryName)) {
        std::fprintf(stderr, "kx_host: no property list with an entry point\n");
        return 4;
    }
    std::printf("entry=%s\n", entryName.c_str());
    Automation automation;
    if (!automation.Start()) {
        return 5;
    }
    // The machine's first: its stand-in lies below the real HKEY_CURRENT_USER.
    if ((machineRegistry != nullptr &&
         !OverrideRegistryRoot(HKEY_LOCAL_MACHINE, machineRegistry, L"\\machine")) ||
        (userRegistry != nullptr &&
         !OverrideRegistryRoot(HKEY_CURRENT_USER, userRegistry, L"\\user"))) {
        std::fprintf(stderr, "kx_host: cannot use the registry given\n");
        return 3;
    }

    std::vector<unsigned char> record(kRecordBlockSize);
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = SentinelByte(i);
    }

    const int firstCall = next;
    int call = 1;
    for (long round = 0; round < repeat; ++round) {
        HMODULE plugin = LoadLibraryW(pluginPath);
        FARPROC proc = plugin ? GetProcAddress(plugin, entryName.c_str()) : nullptr;
        // Through the generic function pointer type, the one cast both compilers accept quietly.
        EntryPoint entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(proc));
        if (entry == nullptr) {
            std::fprintf(stderr, "kx_host: cannot load the plug-in or find its entry point\n");
            return 4;
        }
        if (!failingImport.dll.empty() && !PatchImport(plugin, failingImport)) {
            std::fprintf(stderr, "kx_host: the plug-in imports no %s!%s\n",
                         failingImport.dll.c_str(), failingImport.function.c_str());
            return 7;
        }
        wchar_t loadedPath[MAX_PATH * 4];
        const DWORD loadedLength = GetModuleFileNameW(plugin, loadedPath, MAX_PATH * 4);
        if (loadedLength == 0 || loadedLength >= MAX_PATH * 4) {
            std::fprintf(stderr, "kx_host: cannot name the loaded plug-in\n");
            return 4;
        }
        for (next = firstCall; next < argc; ++next, ++call) {
            wchar_t* flags = nullptr;
            const long selector = std::wcstol(argv[next], &flags, 10);
            if (flags == argv[next] || selector < INT16_MIN || selector > INT16_MAX ||
                (*flags != L'\0' && *flags != L':')) {
                std::fprintf(stderr, "kx_host: bad call '%ls'\n", argv[next]);
                return 3;
            }
            const bool noRecord = std::wcschr(flags, L'r') != nullptr;
            const bool noResult = std::wcschr(flags, L'p') != nullptr;
            const bool noData = std::wcschr(flags, L'd') != nullptr;

            std::int16_t result = kResultSentinel;
            std::intptr_t data = kDataSentinel;
            const std::vector<unsigned char> before = record;
            LARGE_INTEGER entered;
            LARGE_INTEGER left;
            standin::SetPluginCall(call);
            QueryPerformanceCounter(&entered);
            entry(static_cast<std::int16_t>(selector), noRecord ? nullptr : record.data(),
                  noData ? nullptr : &data, noResult ? nullptr : &result);
            QueryPerformanceCounter(&left);
            standin::SetPluginCall(0);

            std::string resultText = "none";
            if (!noResult) {
                resultText = result == kResultSentinel ? "untouched" : std::to_string(result);
            }
            const char* dataText = noData ? "none" : (data == kDataSentinel ? "same" : "changed");
            std::printf("call %d selector=%ld result=%s changed=%s data=%s\n", call, selector,
                        resultText.c_str(), DescribeChanges(before, record).c_str(), dataText);
            std::printf("held call=%d ms=%.3f\n", call, MillisecondsBetween(entered, left));
            if (reportEachCall) {
                std::printf("after call=%d plugin-threads=%d private=%zu\n", call,
                            ThreadsStartedIn(plugin), PrivateBytes());
            }
            std::fflush(stdout);
        }
        if (exitAfterMs >= 0 && round + 1 == repeat) {
            // As a host that is closed: no unload, no waiting for anything the plug-in began.
            PumpUntil([](bool quit) { return quit; }, static_cast<ULONGLONG>(exitAfterMs));
            std::fflush(stdout);
            ExitProcess(0);
        }
        const std::wstring modulePath(loadedPath, loadedLength);
        FreeLibrary(plugin);
        const ULONGLONG freed = GetTickCount64();
        const bool unloaded = PumpUntil([&](bool) { return !IsLoaded(modulePath); },
                                        static_cast<ULONGLONG>(unloadWaitMs));
        std::printf("%s ms=%llu\n", unloaded ? "unloaded" : "unload timed out",
                    static_cast<unsigned long long>(GetTickCount64() - freed));
        std::fflush(stdout);
        // A thread that freed the library and went on running in it crashes just after the
        // unload; after the last run the host stays a moment, as a real one would, to be there
        // when it does (after the others, the next run is). A Photoshop stays open after a
        // filter run, serving its automation; --stay-ms makes that moment longer.
        if (round + 1 == repeat) {
            PumpUntil([](bool) { return false; }, static_cast<ULONGLONG>(stayMs));
        }
        if (memoryEvery > 0 && (call - 1) % memoryEvery == 0) {
            std::printf("memory after=%d heap=%zu threads=%d\n", call - 1, HeapBytesInUse(),
                        ThreadCount());
        }
        std::fflush(stdout);
    }
    if (reportProcess) {
        wchar_t folder[MAX_PATH * 4];
        const DWORD folderLength = GetCurrentDirectoryW(MAX_PATH * 4, folder);
        wchar_t value[64];
        const DWORD valueLength =
            GetEnvironmentVariableW(L"NoDefaultCurrentDirectoryInExePath", value, 64);
        std::printf("process folder=%s NoDefaultCurrentDirectoryInExePath=%s\n",
                    Utf8(std::wstring(folder, folderLength)).c_str(),
                    valueLength == 0 ? "unset" : Utf8(std::wstring(value, valueLength)).c_str());
    }
    if (exclusiveCheck != nullptr) {
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((std::wstring(exclusiveCheck) + L"\\*").c_str(), &found);
        while (search != INVALID_HANDLE_VALUE) {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                const std::wstring path = std::wstring(exclusiveCheck) + L"\\" + found.cFileName;
                HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                std::printf("exclusive %ls %s\n", found.cFileName,
                            file == INVALID_HANDLE_VALUE ? "busy" : "ok");
                if (file != INVALID_HANDLE_VALUE) {
                    CloseHandle(file);
                }
            }
            if (!FindNextFileW(search, &found)) {
                FindClose(search);
                break;
            }
        }
    }
    return 0;
}
