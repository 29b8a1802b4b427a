// A stand-in for the host application: it loads a filter plug-in the way the host does and
// drives it through a sequence of selector calls, reporting what each call did.
//
//   kx_host [--oem] [--env NAME=VALUE]... [--repeat N] [--memory-every N]
//           [--exclusive-check DIR] [--report-process] PLUGIN CALL...
//
// CALL is a selector number, optionally followed by ':' and flags: 'r' passes no filter
// record, 'p' no result pointer, 'd' no data-slot pointer. --oem switches the process's file
// APIs to the OEM code page before the plug-in is loaded. --env sets a variable inside the
// host's process before the plug-in is loaded (Wine replaces APPDATA, USERPROFILE and the like
// with its own when it starts a program, so they cannot be passed in from outside). The value
// is set as wide text, as Windows sets a user's folders, and the C runtime derives its narrow
// copy from it, with the substitutes the ANSI code page makes for what it cannot spell.
//
// Output, one line each:
//   entry=NAME                        the entry point named by the property list
//   call N selector=S result=R changed=RANGES data=D
// R is the result code written, "untouched" when the slot kept its sentinel, or "none" when no
// pointer was passed. RANGES lists the record's bytes that the call changed, as
// FIRST-LAST:HEX, or "none". D is "same", "changed" or "none".
// --repeat runs the whole sequence of calls N times. --memory-every prints
//   memory after=K heap=BYTES
// after every Nth call. --exclusive-check opens every file in DIR without sharing once the
// calls are done, while the plug-in is still loaded, and prints "exclusive NAME ok" or
// "exclusive NAME busy": a file the plug-in left open is busy.
// --report-process prints, once the calls are done, what of the host's own process the
// plug-in must leave alone:
//   process folder=CURRENT_FOLDER NoDefaultCurrentDirectoryInExePath=VALUE  (or "unset")
// Exit status: 0 after all calls, 3 on a usage error, 4 when the plug-in cannot be loaded.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Line feeds only, so that callers read exactly what is printed.
    _setmode(_fileno(stdout), _O_BINARY);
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
    const wchar_t* exclusiveCheck = nullptr;
    bool reportProcess = false;
    for (;;) {
        if (next < argc && std::wcscmp(argv[next], L"--report-process") == 0) {
            reportProcess = true;
            next += 1;
            continue;
        }
        if (next + 1 < argc && std::wcscmp(argv[next], L"--repeat") == 0) {
            repeat = std::wcstol(argv[next + 1], nullptr, 10);
        } else if (next + 1 < argc && std::wcscmp(argv[next], L"--memory-every") == 0) {
            memoryEvery = std::wcstol(argv[next + 1], nullptr, 10);
        } else if (next + 1 < argc && std::wcscmp(argv[next], L"--exclusive-check") == 0) {
            exclusiveCheck = argv[next + 1];
        } else {
            break;
        }
        next += 2;
    }
    if (argc - next < 1 || repeat < 1) {
        std::fprintf(stderr,
                     "usage: kx_host [--oem] [--env NAME=VALUE]... [--repeat N] [--memory-every N] "
                     "[--exclusive-check DIR] [--report-process] PLUGIN CALL...\n");
        return 3;
    }
    const wchar_t* pluginPath = argv[next++];

    std::string entryName;
    if (!ReadPropertyListEntryName(pluginPath, entryName)) {
        std::fprintf(stderr, "kx_host: no property list with an entry point\n");
        return 4;
    }
    std::printf("entry=%s\n", entryName.c_str());
    HMODULE plugin = LoadLibraryW(pluginPath);
    FARPROC proc = plugin ? GetProcAddress(plugin, entryName.c_str()) : nullptr;
    // Through the generic function pointer type, the one cast both compilers accept quietly.
    EntryPoint entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(proc));
    if (entry == nullptr) {
        std::fprintf(stderr, "kx_host: cannot load the plug-in or find its entry point\n");
        return 4;
    }

    std::vector<unsigned char> record(kRecordBlockSize);
    for (size_t i = 0; i < record.size(); ++i) {
        record[i] = SentinelByte(i);
    }

    const int firstCall = next;
    int call = 1;
    for (long round = 0; round < repeat; ++round) {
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
            entry(static_cast<std::int16_t>(selector), noRecord ? nullptr : record.data(),
                  noData ? nullptr : &data, noResult ? nullptr : &result);

            std::string resultText = "none";
            if (!noResult) {
                resultText = result == kResultSentinel ? "untouched" : std::to_string(result);
            }
            const char* dataText = noData ? "none" : (data == kDataSentinel ? "same" : "changed");
            std::printf("call %d selector=%ld result=%s changed=%s data=%s\n", call, selector,
                        resultText.c_str(), DescribeChanges(before, record).c_str(), dataText);
            if (memoryEvery > 0 && call % memoryEvery == 0) {
                std::printf("memory after=%d heap=%zu\n", call, HeapBytesInUse());
            }
            std::fflush(stdout);
        }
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
    FreeLibrary(plugin);
    return 0;
}
