// A stand-in for the companion application, KX_Tolvane.exe. It records how it was started
// and the launch context as it found it at that moment, so that a test can tell that the
// context was complete before the application ran.
//
// Records in the folder named by KX_STANDIN_STATE, for the Nth start:
//   companion_N.args     the arguments received, separated by " | " (UTF-8)
//   companion_N.exe      the path it was started from (UTF-8)
//   companion_N.context  a copy of the launch context; absent when there was none
//   companion_N.job      "in a job" or "in no job", as IsProcessInJob tells at its start
//   companion_N.pid      its process id
//   companion_N.done     written last, once the others are complete
// With KX_STANDIN_COMPANION_STAY_MS it stays that many milliseconds after its records (at most
// two minutes), as an application the user has just opened does.
// It ends with 3, recording nothing, when it cannot claim a number for a reason other than
// the number being taken. It finds the launch context where the plug-in writes it: under
// APPDATA, else the home folder (USERPROFILE, else HOMEDRIVE and HOMEPATH together, else C:\;
// an empty value, or one that is not an absolute path, counts as unset), in KX_Tolvane\ps_bridge.

#include <windows.h>

#include "../common/standin_support.h"

#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using standin::Env;
using standin::ToUtf8;
using standin::WriteBytes;

// "C:\..." or "\\server...": anything else depends on the current drive or folder, and this
// program's is not the plug-in's.
bool IsAbsolute(const std::wstring& path) {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (path.size() < 3) {
        return false;
    }
    const bool letter =
        (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    return (letter && path[1] == L':' && separator(path[2])) ||
           (separator(path[0]) && separator(path[1]) && !separator(path[2]));
}

std::wstring AbsoluteOrEmpty(const std::wstring& path) {
    return IsAbsolute(path) ? path : std::wstring();
}

std::wstring LaunchContextPath() {
    std::wstring data = AbsoluteOrEmpty(Env(L"APPDATA"));
    if (data.empty()) {
        data = AbsoluteOrEmpty(Env(L"USERPROFILE"));
    }
    if (data.empty() && !Env(L"HOMEDRIVE").empty() && !Env(L"HOMEPATH").empty()) {
        data = AbsoluteOrEmpty(Env(L"HOMEDRIVE") + Env(L"HOMEPATH"));
    }
    if (data.empty()) {
        data = L"C:\\";
    }
    // The home folder C:\ ends in a separator already.
    const wchar_t* separator = data.back() == L'\\' ? L"" : L"\\";
    return data + separator + L"KX_Tolvane\\ps_bridge\\launch_context.json";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Read first of all: this is the context as the application finds it when it starts.
    std::ifstream context(LaunchContextPath().c_str(), std::ios::binary);
    std::ostringstream contextBytes;
    const bool haveContext = static_cast<bool>(context);
    if (haveContext) {
        contextBytes << context.rdbuf();
    }

    const std::wstring state = Env(L"KX_STANDIN_STATE");
    if (state.empty()) {
        return 0;
    }
    std::wstring base;
    for (int n = 1;; ++n) {
        base = state + L"\\companion_" + std::to_wstring(n);
        // Claim the number atomically, so two starts never share one.
        HANDLE claim = CreateFileW((base + L".args").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (claim != INVALID_HANDLE_VALUE) {
            CloseHandle(claim);
            break;
        }
        // Only a number taken already is worth trying the next for. Any other error (the
        // folder gone with the test that made it) would come back for every number.
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return 3;
        }
    }
    std::wstring args;
    for (int i = 1; i < argc; ++i) {
        args += (i > 1 ? L" | " : L"") + std::wstring(argv[i]);
    }
    WriteBytes(base + L".args", ToUtf8(args));
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    WriteBytes(base + L".exe", ToUtf8(std::wstring(self, length)));
    if (haveContext) {
        WriteBytes(base + L".context", contextBytes.str());
    }
    BOOL inJob = FALSE;
    WriteBytes(base + L".job", IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob
                                   ? "in a job"
                                   : "in no job");
    WriteBytes(base + L".pid", std::to_string(GetCurrentProcessId()));
    WriteBytes(base + L".done", "");
    const unsigned long stayMs =
        std::wcstoul(Env(L"KX_STANDIN_COMPANION_STAY_MS").c_str(), nullptr, 10);
    Sleep(stayMs < 120000 ? stayMs : 120000);
    return 0;
}
