// The floor of the hand-over inside the host: a filter plug-in whose start selector makes the
// same two process starts as the hand-over, bare, on a thread of its own, and nothing else (no
// lock, no trace, no job, no registry). The bench times it in the stand-in host beside the
// real plug-in, so that what the host's process adds to every process start it makes is in
// the floor too and only the plug-in's own work is left between the two.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "bridge/bridge.h"
#include "bridge/script_texts.h"
#include "launch/launch_candidates.h"
#include "locations/locations.h"
#include "platform/code_page.h"

namespace {

void WriteBare(const std::string& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(WidenFileApiText(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
}

// As the bench makes it: the command processor, waited for, and nothing else.
void RunBare(const std::string& command) {
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return;
    }
    const std::wstring application = std::wstring(system, length) + L"\\cmd.exe";
    std::wstring line = application + L" /c " + WidenFileApiText(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &info)) {
        WaitForSingleObject(info.hProcess, INFINITE);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
    }
}

DWORD WINAPI BareHandOver(void* module) {
    try {
        const std::string bridge = GetBridgeDirectory();
        const std::string jsxPath = JoinPath(bridge, "kx_bridge_exec.jsx");
        const std::string runnerPath = JoinPath(bridge, "kx_bridge_exec.ps1");
        WriteBare(jsxPath, ExportScriptForTarget(JoinPath(bridge, "source_from_photoshop.png")));
        WriteBare(runnerPath,
                  BuildRunnerScript(EscapePowerShellString(jsxPath), KnownPhotoshopProgIds()));
        wchar_t system[MAX_PATH];
        const UINT length = GetSystemDirectoryW(system, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) {
            FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
        }
        const std::optional<std::string> systemFolder =
            NarrowFileApiTextExactly(std::wstring(system, length));
        if (!systemFolder) {
            FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
        }
        const std::string powerShell =
            JoinPath(*systemFolder, "WindowsPowerShell\\v1.0\\powershell.exe");
        RunBare(BuildPowerShellCommandLine(powerShell, runnerPath));
        const char* local = std::getenv("LOCALAPPDATA");
        RunBare(BuildCompanionCommandLine(
            JoinPath(local ? local : "", "Programs\\KX_Tolvane\\KX_Tolvane.exe")));
    } catch (...) {
    }
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

}  // namespace

extern "C" void PluginMain(std::int16_t selector, void* record, std::intptr_t* data,
                           std::int16_t* result) {
    (void)record;
    (void)data;
    if (result != nullptr) {
        *result = 0;
    }
    if (selector != 3) {
        return;
    }
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&BareHandOver), &module)) {
        return;
    }
    const HANDLE thread = CreateThread(nullptr, 0, BareHandOver, module, 0, nullptr);
    if (thread == nullptr) {
        FreeLibrary(module);
        return;
    }
    CloseHandle(thread);
}
