// A stand-in for Windows PowerShell, for running the plug-in's runner script where it does not
// exist.
//
// It accepts exactly the command line the plug-in uses,
//   powershell -w hidden -nop -noni -ep bypass -file SCRIPT
// reads SCRIPT the way Windows PowerShell reads a file without a byte-order mark (in the ANSI
// code page), takes the JSX path from its single-quoted literal by PowerShell's rule for such
// literals and the ProgID list from the script, and does what the script says: for each ProgID
// in order it makes the automation object through real COM, as New-Object -ComObject does
// (CLSIDFromProgID, then CoCreateInstance of a local server), and calls its DoJavaScriptFile
// through IDispatch, stopping at the first call that returns; then it removes the JSX file
// and exits with 0 or 2. Whatever serves the object (the stand-in host) runs the script.
//
// Configured through the environment, so that a test can set it before the plug-in starts us:
//   KX_STANDIN_STATE     folder for the records below; nothing is recorded without it
//   KX_STANDIN_EXIT      "1" or "2" to end with that status after the run, "crash" to crash,
//                        "hang" to never return once it has read the script, as an automation
//                        call waiting on a dialog does; it starts a child that hangs too
// Records in KX_STANDIN_STATE (UTF-8 text):
//   powershell.log       a line per start: the arguments as received, separated by " | "
//   progids.log          a line per ProgID tried: "ID none" (no object), "ID error" (the
//                        call raised) or "ID ran"
//   photoshop.log        "error: the runner script does not parse: WHY"
//   runner_N.ps1         a copy of each runner script received
//   hung.log             a line per process that hangs: its process id
//   parents.log          a line per start: the id of the process that started it (the
//                        command processor)
//   jobs.log             a line per start: "in a job" or "in no job", as IsProcessInJob tells
// Exit statuses of its own: 1 when the script does not parse (as PowerShell's), 64 for a
// command line it does not expect.

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <tlhelp32.h>

#include "../../src/platform/handles.h"
#include "../common/standin_support.h"

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using standin::Env;
using standin::FromAnsi;
using standin::ReadBytes;
using standin::Record;
using standin::RecordCopy;
using standin::ToUtf8;
using standin::WriteBytes;

// --- PowerShell's reading of the script -------------------------------------------------------

// PowerShell ends and doubles single-quoted strings at the typographic single quotes too.
bool IsPowerShellSingleQuote(wchar_t c) {
    return c == L'\'' || c == 0x2018 || c == 0x2019 || c == 0x201A || c == 0x201B;
}

// Reads a single-quoted literal that starts at text[at]; on success `at` is just past its
// closing quote.
bool ReadSingleQuotedLiteral(const std::wstring& text, size_t& at, std::wstring& value) {
    if (at >= text.size() || !IsPowerShellSingleQuote(text[at])) {
        return false;
    }
    value.clear();
    for (size_t i = at + 1; i < text.size(); ++i) {
        if (IsPowerShellSingleQuote(text[i])) {
            if (i + 1 < text.size() && IsPowerShellSingleQuote(text[i + 1])) {
                value += text[i + 1];
                ++i;
                continue;
            }
            at = i + 1;
            return true;
        }
        value += text[i];
    }
    return false;
}

std::vector<std::wstring> SplitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::wstring line;
    for (wchar_t c : text) {
        if (c == L'\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

struct RunnerScript {
    std::wstring jsxPath;
    std::vector<std::wstring> progIds;
};

bool ParseRunnerScript(const std::wstring& text, RunnerScript& script, std::string& why) {
    const std::vector<std::wstring> lines = SplitLines(text);
    if (lines.size() != 16 || lines[0] != L"$ErrorActionPreference = 'Stop'") {
        why = "not the runner script";
        return false;
    }
    const std::wstring jsxHead = L"$jsxPath = ";
    size_t at = jsxHead.size();
    if (lines[1].compare(0, jsxHead.size(), jsxHead) != 0 ||
        !ReadSingleQuotedLiteral(lines[1], at, script.jsxPath) || at != lines[1].size()) {
        // Whatever follows an early end of the literal is more code: PowerShell refuses the
        // whole script before running any of it.
        why = "the JSX path literal does not end where its line ends";
        return false;
    }
    const std::wstring listHead = L"$progIds = @(";
    if (lines[2].compare(0, listHead.size(), listHead) != 0) {
        why = "no ProgID list";
        return false;
    }
    at = listHead.size();
    for (;;) {
        std::wstring id;
        if (!ReadSingleQuotedLiteral(lines[2], at, id)) {
            why = "bad ProgID list";
            return false;
        }
        script.progIds.push_back(id);
        if (at < lines[2].size() && lines[2][at] == L',') {
            ++at;
            continue;
        }
        break;
    }
    if (lines[2].substr(at) != L")" ||
        text.find(L"$null = $ps.DoJavaScriptFile($jsxPath)") == std::wstring::npos ||
        text.find(L"if ($ok) { exit 0 } else { exit 2 }") == std::wstring::npos) {
        why = "not the runner script";
        return false;
    }
    return true;
}

// --- New-Object -ComObject and the call, as PowerShell makes them --------------------------------

enum class Attempt { kNoObject, kRaised, kRan };

// One ProgID's turn: its object through the registry and the system's activation, then
// DoJavaScriptFile through IDispatch, as PowerShell's late binding calls it.
Attempt RunThroughProgId(const std::wstring& id, const std::wstring& jsxPath) {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(id.c_str(), &clsid))) {
        return Attempt::kNoObject;
    }
    IDispatch* application = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&application)))) {
        return Attempt::kNoObject;
    }
    Attempt attempt = Attempt::kRaised;
    wchar_t name[] = L"DoJavaScriptFile";
    LPOLESTR names[] = {name};
    DISPID method = DISPID_UNKNOWN;
    if (SUCCEEDED(application->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &method))) {
        VARIANTARG argument;
        VariantInit(&argument);
        argument.vt = VT_BSTR;
        argument.bstrVal = SysAllocStringLen(jsxPath.data(), static_cast<UINT>(jsxPath.size()));
        DISPPARAMS parameters{&argument, nullptr, 1, 0};
        VARIANT value;
        VariantInit(&value);
        EXCEPINFO exception{};
        UINT badArgument = 0;
        const HRESULT result =
            application->Invoke(method, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                                &value, &exception, &badArgument);
        if (SUCCEEDED(result)) {
            attempt = Attempt::kRan;
        }
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrHelpFile);
        VariantClear(&value);
        VariantClear(&argument);
    }
    application->Release();
    return attempt;
}

int Finish(int status) {
    const std::wstring forced = Env(L"KX_STANDIN_EXIT");
    if (forced == L"crash") {
        // Ends as a crashed process does, without waking a debugger.
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_ACCESS_VIOLATION));
    }
    if (forced == L"1" || forced == L"2") {
        return forced == L"1" ? 1 : 2;
    }
    return status;
}

}  // namespace

DWORD ParentProcessId() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 0;
    }
    DWORD parent = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            parent = entry.th32ParentProcessID;
        }
    }
    CloseHandle(snapshot);
    return parent;
}

[[noreturn]] void Hang() {
    Record(L"hung.log", std::to_string(GetCurrentProcessId()));
    for (;;) {
        Sleep(INFINITE);
    }
}

// A child of its own, so that a test can tell that everything PowerShell started is ended with
// it, not PowerShell alone.
void StartHangingChild() {
    wchar_t self[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    std::wstring line = L"\"" + std::wstring(self, length) + L"\" --hang-child";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child)) {
        Record(L"hung.log", "error: cannot start the child, " + std::to_string(GetLastError()));
        return;
    }
    const UniqueProcess owned(child);
}

int wmain(int argc, wchar_t** argv) {
    if (argc == 2 && std::wcscmp(argv[1], L"--hang-child") == 0) {
        Hang();
    }
    std::wstring received;
    for (int i = 1; i < argc; ++i) {
        received += (i > 1 ? L" | " : L"") + std::wstring(argv[i]);
    }
    Record(L"powershell.log", ToUtf8(received));
    Record(L"parents.log", std::to_string(ParentProcessId()));
    BOOL inJob = FALSE;
    Record(L"jobs.log", IsProcessInJob(GetCurrentProcess(), nullptr, &inJob) && inJob
                            ? "in a job"
                            : "in no job");

    const wchar_t* expected[] = {L"-w", L"hidden", L"-nop", L"-noni", L"-ep", L"bypass", L"-file"};
    const int fixed = static_cast<int>(sizeof expected / sizeof expected[0]);
    if (argc != fixed + 2) {
        return 64;
    }
    for (int i = 0; i < fixed; ++i) {
        if (std::wcscmp(argv[i + 1], expected[i]) != 0) {
            return 64;
        }
    }

    std::string bytes;
    if (!ReadBytes(argv[argc - 1], bytes)) {
        return Finish(1);  // PowerShell: the file does not exist
    }
    RecordCopy(L"runner", L"ps1", bytes);
    RunnerScript script;
    std::string why;
    if (!ParseRunnerScript(FromAnsi(bytes), script, why)) {
        Record(L"photoshop.log", "error: the runner script does not parse: " + why);
        return Finish(1);
    }

    if (Env(L"KX_STANDIN_EXIT") == L"hang") {
        StartHangingChild();
        Hang();
    }

    // The console host of Windows PowerShell runs its pipeline in a single-threaded apartment.
    const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    bool ok = false;
    for (const std::wstring& id : script.progIds) {
        const Attempt attempt =
            SUCCEEDED(initialised) ? RunThroughProgId(id, script.jsxPath) : Attempt::kNoObject;
        Record(L"progids.log", ToUtf8(id) + (attempt == Attempt::kRan      ? " ran"
                                             : attempt == Attempt::kRaised ? " error"
                                                                           : " none"));
        if (attempt == Attempt::kRan) {
            ok = true;
            break;
        }
    }
    if (SUCCEEDED(initialised)) {
        CoUninitialize();
    }
    DeleteFileW(script.jsxPath.c_str());
    return Finish(ok ? 0 : 2);
}
