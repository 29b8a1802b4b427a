// A stand-in for Windows PowerShell, for running the plug-in's runner script where it does not
// exist.
//
// It accepts exactly the command line the plug-in uses, and is installed where the plug-in
// starts Windows PowerShell, in the system folder (scripts/env.sh):
//   "%SystemRoot%\system32\WindowsPowerShell\v1.0\powershell.exe" -nop -noni -ep bypass -file
//   SCRIPT
// reads SCRIPT the way Windows PowerShell reads a file without a byte-order mark (in the ANSI
// code page), takes the JSX path from its single-quoted literal by PowerShell's rule for such
// literals and the ProgID list from the script, and does what the script says: for each ProgID
// in order it makes the automation object through real COM, as New-Object -ComObject does
// (CLSIDFromProgID, then CoCreateInstance of a local server), and calls its DoJavaScriptFile
// through IDispatch with the arguments the script's call names. A call turned away as busy is made
// again after a pause (250 ms, doubling up to 2 s, while the next try still falls within 60 s of
// the first); once a ProgID has given an object no other is tried. Then it removes the JSX file and
// exits as the script does: 0 ran, 2 no object, 3 busy throughout, 4 the script's value was
// "ERR_NO_DOC", 5 the call raised. Whatever serves the object (the stand-in host) runs the script.
//
// Windows' CLSIDFromProgID follows a ProgID's CurVer to the versioned ProgID it names; Wine's
// does not, so the stand-in reads CurVer itself first, as New-Object on Windows would resolve
// it.
//
// Configured through the environment, so that a test can set it before the plug-in starts us:
//   KX_STANDIN_STATE     folder for the records below; nothing is recorded without it
//   KX_STANDIN_EXIT      a number to end with that status after the run (6, say, which only a
//                        PowerShell in Constrained Language mode gives), "bad-parameter" to end
//                        with 0xFFFD0000 as for a script that is not there, "crash" to crash,
//                        "hang" to never return once it has read the script, as an automation
//                        call waiting on a dialog does; it starts a child that hangs too
// Records in KX_STANDIN_STATE (UTF-8 text):
//   powershell.log       a line per start: the arguments as received, separated by " | "
//   progids.log          a line per try: "ID none" (no object), "ID busy" (turned away),
//                        "ID error" (the call raised) or "ID ran"
//   photoshop.log        "error: the runner script does not parse: WHY", or "error: the
//                        runner script cannot be read: error=N"
//   runner_N.ps1         a copy of each runner script received
//   hung.log             a line per process that hangs: its process id
//   parents.log          a line per start: the id of the process that started it (the
//                        command processor)
//   jobs.log             a line per start: "in a job" or "in no job", as IsProcessInJob tells
// Exit statuses of its own: 1 when the script does not parse or cannot be read (as
// PowerShell's), 0xFFFD0000 when it is not there, 64 for a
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

// What the script hands DoJavaScriptFile after the path: nothing, $null (PowerShell passes
// VT_EMPTY for it, as Marshal.GetNativeVariantForObject makes null) or @() (an empty array of
// variants), and an integer literal for the execution mode.
enum class ScriptArguments { kNone, kNull, kEmptyArray };

struct RunnerScript {
    std::wstring jsxPath;
    std::vector<std::wstring> progIds;
    ScriptArguments arguments = ScriptArguments::kNone;
    bool hasMode = false;
    long mode = 0;
};

// The call "$value = $ps.DoJavaScriptFile($jsxPath[, ARGUMENTS[, MODE]])".
bool ParseCall(const std::wstring& text, RunnerScript& script) {
    const std::wstring head = L"$value = $ps.DoJavaScriptFile($jsxPath";
    const size_t at = text.find(head);
    if (at == std::wstring::npos) {
        return false;
    }
    const size_t end = text.find(L")\n", at + head.size());
    if (end == std::wstring::npos) {
        return false;
    }
    std::wstring rest = text.substr(at + head.size(), end - at - head.size());
    if (rest.empty()) {
        return true;
    }
    const std::wstring separator = L", ";
    if (rest.compare(0, separator.size(), separator) != 0) {
        return false;
    }
    rest.erase(0, separator.size());
    const size_t comma = rest.find(separator);
    const std::wstring arguments = rest.substr(0, comma);
    if (arguments == L"$null") {
        script.arguments = ScriptArguments::kNull;
    } else if (arguments == L"@()") {
        script.arguments = ScriptArguments::kEmptyArray;
    } else {
        return false;
    }
    if (comma == std::wstring::npos) {
        return true;
    }
    const std::wstring mode = rest.substr(comma + separator.size());
    if (mode.empty() || mode.find_first_not_of(L"0123456789") != std::wstring::npos) {
        return false;
    }
    script.hasMode = true;
    script.mode = std::wcstol(mode.c_str(), nullptr, 10);
    return true;
}

bool ParseRunnerScript(const std::wstring& text, RunnerScript& script, std::string& why) {
    const std::vector<std::wstring> lines = SplitLines(text);
    if (lines.size() < 4 || lines[0] != L"$ErrorActionPreference = 'Stop'") {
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
    if (!ParseCall(text, script)) {
        why = "no DoJavaScriptFile call it knows";
        return false;
    }
    // The statements whose meaning this stand-in carries out.
    const wchar_t* statements[] = {
        L"if ($value -eq 'ERR_NO_DOC') { $code = 4 } else { $code = 0 }",
        L"if ($busy -and $clock.ElapsedMilliseconds + $pause -lt 60000) {",
        L"$clock = [System.Diagnostics.Stopwatch]::StartNew()",
        L"if ($code -ne 2) { break }",
        L"exit $code",
    };
    bool complete = lines[2].substr(at) == L")";
    for (const wchar_t* statement : statements) {
        complete = complete && text.find(statement) != std::wstring::npos;
    }
    if (!complete) {
        why = "not the runner script";
        return false;
    }
    return true;
}

// --- New-Object -ComObject and the call, as PowerShell makes them --------------------------------

enum class Attempt { kNoObject, kBusy, kRaised, kRan, kNoDocument };

// Without a message filter of its own a client sees both of a busy server's answers as
// RPC_E_CALL_REJECTED; the runner script takes RETRYLATER for busy as well.
bool IsBusy(HRESULT result) {
    return result == RPC_E_CALL_REJECTED || result == RPC_E_SERVERCALL_RETRYLATER;
}

// The class New-Object reaches for the ProgID: through CurVer first, as Windows resolves it.
HRESULT ClassOfProgId(const std::wstring& id, CLSID& clsid) {
    wchar_t current[256];
    DWORD bytes = sizeof current;
    if (RegGetValueW(HKEY_CLASSES_ROOT, (id + L"\\CurVer").c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                     current, &bytes) == ERROR_SUCCESS &&
        current[0] != L'\0') {
        return CLSIDFromProgID(current, &clsid);
    }
    return CLSIDFromProgID(id.c_str(), &clsid);
}

// New-Object -ComObject: the object through the registry and the system's activation.
Attempt CreateApplication(const std::wstring& id, IDispatch*& application) {
    CLSID clsid;
    if (FAILED(ClassOfProgId(id, clsid))) {
        return Attempt::kNoObject;
    }
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                             reinterpret_cast<void**>(&application));
    if (IsBusy(created)) {
        return Attempt::kBusy;
    }
    return SUCCEEDED(created) ? Attempt::kRan : Attempt::kNoObject;
}

// DoJavaScriptFile through IDispatch, as PowerShell's late binding calls it.
Attempt CallDoJavaScriptFile(IDispatch* application, const RunnerScript& script) {
    wchar_t name[] = L"DoJavaScriptFile";
    LPOLESTR names[] = {name};
    DISPID method = DISPID_UNKNOWN;
    const HRESULT named =
        application->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &method);
    if (IsBusy(named)) {
        return Attempt::kBusy;
    }
    if (FAILED(named)) {
        return Attempt::kRaised;
    }
    // IDispatch takes the arguments last first.
    VARIANTARG arguments[3];
    UINT count = 0;
    if (script.hasMode) {
        VariantInit(&arguments[count]);
        arguments[count].vt = VT_I4;
        arguments[count].lVal = script.mode;
        ++count;
    }
    if (script.arguments != ScriptArguments::kNone) {
        VariantInit(&arguments[count]);
        if (script.arguments == ScriptArguments::kEmptyArray) {
            arguments[count].vt = VT_ARRAY | VT_VARIANT;
            arguments[count].parray = SafeArrayCreateVector(VT_VARIANT, 0, 0);
        }
        ++count;
    }
    VariantInit(&arguments[count]);
    arguments[count].vt = VT_BSTR;
    arguments[count].bstrVal =
        SysAllocStringLen(script.jsxPath.data(), static_cast<UINT>(script.jsxPath.size()));
    ++count;
    DISPPARAMS parameters{arguments, nullptr, count, 0};
    VARIANT value;
    VariantInit(&value);
    EXCEPINFO exception{};
    UINT badArgument = 0;
    const HRESULT result =
        application->Invoke(method, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters,
                            &value, &exception, &badArgument);
    Attempt attempt = Attempt::kRaised;
    if (IsBusy(result)) {
        attempt = Attempt::kBusy;
    } else if (SUCCEEDED(result)) {
        // PowerShell's -eq on text ignores case.
        attempt = value.vt == VT_BSTR && value.bstrVal != nullptr &&
                          _wcsicmp(value.bstrVal, L"ERR_NO_DOC") == 0
                      ? Attempt::kNoDocument
                      : Attempt::kRan;
    }
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrHelpFile);
    VariantClear(&value);
    for (UINT i = 0; i < count; ++i) {
        VariantClear(&arguments[i]);
    }
    return attempt;
}

void RecordTry(const std::wstring& id, Attempt attempt) {
    const char* what = attempt == Attempt::kNoObject ? " none"
                       : attempt == Attempt::kBusy   ? " busy"
                       : attempt == Attempt::kRaised ? " error"
                                                     : " ran";
    Record(L"progids.log", ToUtf8(id) + what);
}

// The runner script's loop: its exit status.
int RunProgIds(const RunnerScript& script) {
    const ULONGLONG deadline = GetTickCount64() + 60000;
    for (const std::wstring& id : script.progIds) {
        IDispatch* application = nullptr;
        DWORD pause = 250;
        int code = 2;
        for (;;) {
            Attempt attempt =
                application == nullptr ? CreateApplication(id, application) : Attempt::kRan;
            if (attempt == Attempt::kRan) {
                attempt = CallDoJavaScriptFile(application, script);
            }
            RecordTry(id, attempt);
            if (attempt == Attempt::kBusy) {
                if (GetTickCount64() + pause < deadline) {
                    Sleep(pause);
                    pause = pause < 2000 ? pause * 2 : pause;
                    continue;
                }
                code = 3;
            } else if (attempt == Attempt::kRan) {
                code = 0;
            } else if (attempt == Attempt::kNoDocument) {
                code = 4;
            } else if (attempt == Attempt::kRaised) {
                code = 5;
            }
            break;
        }
        if (application != nullptr) {
            application->Release();
        }
        if (code != 2) {
            return code;
        }
    }
    return 2;
}

constexpr DWORD kBadCommandLineParameter = 0xFFFD0000;

int Finish(int status) {
    const std::wstring forced = Env(L"KX_STANDIN_EXIT");
    if (forced == L"crash") {
        // Ends as a crashed process does, without waking a debugger.
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(EXCEPTION_ACCESS_VIOLATION));
    }
    if (!forced.empty() && forced.find_first_not_of(L"0123456789") == std::wstring::npos) {
        return static_cast<int>(std::wcstoul(forced.c_str(), nullptr, 10));
    }
    if (forced == L"bad-parameter") {
        return static_cast<int>(kBadCommandLineParameter);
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

    const wchar_t* expected[] = {L"-nop", L"-noni", L"-ep", L"bypass", L"-file"};
    const int fixed = static_cast<int>(sizeof expected / sizeof expected[0]);
    if (argc != fixed + 2) {
        return 64;
    }
    for (int i = 0; i < fixed; ++i) {
        if (std::wcscmp(argv[i + 1], expected[i]) != 0) {
            return 64;
        }
    }

    // Windows PowerShell's console host looks for the -File script first and ends with
    // ExitCodeBadCommandLineParameter, 0xFFFD0000, when it is not there; a script that is
    // there but cannot be read fails as the script does, with 1.
    std::string bytes;
    DWORD readError = ERROR_SUCCESS;
    if (!standin::ReadBytesSharingReadOnly(argv[argc - 1], bytes, readError)) {
        Record(L"photoshop.log",
               "error: the runner script cannot be read: error=" + std::to_string(readError));
        const bool missing = readError == ERROR_FILE_NOT_FOUND || readError == ERROR_PATH_NOT_FOUND;
        return Finish(missing ? static_cast<int>(kBadCommandLineParameter) : 1);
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
    int code = 2;
    if (SUCCEEDED(initialised)) {
        code = RunProgIds(script);
        CoUninitialize();
    } else {
        for (const std::wstring& id : script.progIds) {
            RecordTry(id, Attempt::kNoObject);
        }
    }
    DeleteFileW(script.jsxPath.c_str());
    return Finish(code);
}
