// A stand-in for the command processor that ComSpec names. Wine's cmd honours neither the
// AutoRun nor the DelayedExpansion registry value, so what the plug-in asks of the command
// processor can only be seen on its command line: this records that line, and how the
// process was started, then hands the line on to the system's own cmd.exe, which does the
// work, and ends with its exit status. Tests set ComSpec to this program's full path.
//
// Records in the folder named by KX_STANDIN_STATE (UTF-8 text), a line per start:
//   comspec.log   the whole command line as received
//   console.log   "console=yes|no window=yes|no": whether it has a console (GetConsoleCP
//                 answers) and whether that console has a window (GetConsoleWindow)
// Without KX_STANDIN_STATE it records nothing and only hands on.
// With KX_STANDIN_HANG_START=first, the first start of a program it is given (a command line
// holding `start ""`) is not handed on: it records its process id in comspec_hung.log and
// waits, as cmd does while `start` shows the "Windows cannot find" box, until it is ended, for
// at most two minutes or until the state folder is gone. Later ones are handed on.
// The system's cmd.exe is started in this process's current folder, with its environment and
// its console, so it sees what a command processor the plug-in started itself would see; the
// job this process was put in holds it too. Exit status of its own: 70 when cmd.exe cannot be
// started or waited for.

#include <windows.h>

#include "../../src/platform/handles.h"
#include "../common/standin_support.h"

#include <string>

namespace {

using standin::Env;
using standin::ToUtf8;
using standin::WriteBytes;

constexpr int kCannotHandOn = 70;

// What follows the program's name on the command line, by the C runtime's rule for the name:
// up to the closing quote when it is quoted, else up to the first space or tab.
std::wstring ArgumentsPart(const std::wstring& commandLine) {
    size_t at = 0;
    if (!commandLine.empty() && commandLine[0] == L'"') {
        const size_t close = commandLine.find(L'"', 1);
        at = close == std::wstring::npos ? commandLine.size() : close + 1;
    } else {
        at = commandLine.find_first_of(L" \t");
        if (at == std::wstring::npos) {
            at = commandLine.size();
        }
    }
    return commandLine.substr(at);
}

void Record(const std::wstring& commandLine) {
    const std::wstring state = Env(L"KX_STANDIN_STATE");
    if (state.empty()) {
        return;
    }
    WriteBytes(state + L"\\comspec.log", ToUtf8(commandLine) + "\n", true);
    const bool console = GetConsoleCP() != 0;
    const bool window = GetConsoleWindow() != nullptr;
    WriteBytes(state + L"\\console.log",
               std::string("console=") + (console ? "yes" : "no") +
                   " window=" + (window ? "yes" : "no") + "\n",
               true);
}

// Whether this is the start to hang at: the first, claimed through a file that only one
// process can create.
bool HangsHere(const std::wstring& commandLine) {
    const std::wstring state = Env(L"KX_STANDIN_STATE");
    if (state.empty() || Env(L"KX_STANDIN_HANG_START") != L"first" ||
        commandLine.find(L"start \"\"") == std::wstring::npos) {
        return false;
    }
    const HANDLE claim = CreateFileW((state + L"\\comspec_hang.claim").c_str(), GENERIC_WRITE, 0,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (claim == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(claim);
    return true;
}

void HangLikeABox() {
    const std::wstring state = Env(L"KX_STANDIN_STATE");
    WriteBytes(state + L"\\comspec_hung.log", std::to_string(GetCurrentProcessId()) + "\n", true);
    for (int waited = 0; waited < 120000; waited += 200) {
        if (GetFileAttributesW(state.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return;
        }
        Sleep(200);
    }
}

}  // namespace

int wmain() {
    const std::wstring commandLine = GetCommandLineW();
    Record(commandLine);
    if (HangsHere(commandLine)) {
        HangLikeABox();
        return 1;
    }

    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return kCannotHandOn;
    }
    const std::wstring cmd = std::wstring(system, length) + L"\\cmd.exe";
    std::wstring line = L"\"" + cmd + L"\"" + ArgumentsPart(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(cmd.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return kCannotHandOn;
    }
    const UniqueProcess process(info);
    DWORD status = 0;
    if (WaitForSingleObject(process.process.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.process.get(), &status)) {
        return kCannotHandOn;
    }
    return static_cast<int>(status);
}
