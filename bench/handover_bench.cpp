// Times the start selector's whole hand-over through the real plug-in, with the stand-ins,
// against a baseline that makes the same process starts, bare, and nothing else; and one
// trace line against the bare cost of appending it to two files.
//
//   handover_bench [RUNS]   (run under Wine from the build's bin folder; prints the figures)

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/script_texts.h"
#include "launch/launch_candidates.h"
#include "locations/locations.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/handles.h"
#include "trace/trace.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using EntryPoint = void (*)(std::int16_t, void*, std::intptr_t*, std::int16_t*);

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

fs::path BinDir() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return fs::path(std::wstring(buffer, length)).parent_path();
}

// The bare process start the plug-in makes for a command line: the command processor, waited
// for, and nothing else (no job, no environment of its own, no bound).
void RunBare(const std::wstring& systemFolder, const std::string& command) {
    const std::wstring application = systemFolder + L"\\cmd.exe";
    std::wstring line = application + L" /c " + WidenFileApiText(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(application.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info)) {
        std::fprintf(stderr, "cannot start the command processor, error %lu\n", GetLastError());
        std::exit(1);
    }
    const UniqueProcess process(info);
    WaitForSingleObject(process.process.get(), INFINITE);
}

void WriteWhole(const std::string& path, const std::string& bytes) {
    FILE* file = _wfopen(ToFileApiPath(path).c_str(), L"wb");
    if (file) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    const fs::path bin = BinDir();
    const fs::path root =
        fs::temp_directory_path() / ("kx_bench_" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(root / "local" / "Programs" / "KX_Tolvane");
    fs::copy_file(bin / "standin-companion" / "KX_Tolvane.exe",
                  root / "local" / "Programs" / "KX_Tolvane" / "KX_Tolvane.exe",
                  fs::copy_options::overwrite_existing);
    _putenv_s("APPDATA", (root / "appdata").string().c_str());
    _putenv_s("USERPROFILE", (root / "home").string().c_str());
    _putenv_s("LOCALAPPDATA", (root / "local").string().c_str());
    const char* path = std::getenv("PATH");
    _putenv_s("PATH", ((bin / "standin-powershell").string() + ";" + (path ? path : "")).c_str());
    _putenv_s("KX_STANDIN_PROGIDS", "*");
    _putenv_s("KX_STANDIN_DOCUMENT", "1");
    _putenv_s("KX_STANDIN_STATE", "");

    HMODULE plugin = LoadLibraryW((bin / L"KX_Tolvane_Filter.8bf").c_str());
    FARPROC proc = plugin ? GetProcAddress(plugin, "PluginMain") : nullptr;
    if (proc == nullptr) {
        std::fprintf(stderr, "cannot load the plug-in\n");
        return 1;
    }
    EntryPoint entry = reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(proc));
    std::vector<unsigned char> record(1024, 0x5A);
    std::intptr_t data = 0;
    std::int16_t result = 0;

    // One run first, so that neither side pays for the first start of a program.
    entry(3, record.data(), &data, &result);

    const Clock::time_point handOverStart = Clock::now();
    for (int i = 0; i < runs; ++i) {
        entry(3, record.data(), &data, &result);
    }
    const double handOver = MillisecondsSince(handOverStart) / runs;

    // The same two command lines, with the files they need put in place outside the timing.
    const std::string bridge = GetBridgeDirectory();
    const std::string jsxPath = JoinPath(bridge, "kx_bridge_exec.jsx");
    const std::string runnerPath = JoinPath(bridge, "kx_bridge_exec.ps1");
    const std::string jsx = BuildExportScript(JoinPath(bridge, "source_from_photoshop.png"));
    const std::string exportCommand = BuildPowerShellCommandLine(runnerPath);
    const std::string launchCommand = BuildCompanionCommandLine(
        JoinPath(std::getenv("LOCALAPPDATA"), "Programs\\KX_Tolvane\\KX_Tolvane.exe"));
    wchar_t systemBuffer[MAX_PATH];
    const UINT systemLength = GetSystemDirectoryW(systemBuffer, MAX_PATH);
    if (systemLength == 0 || systemLength >= MAX_PATH) {
        std::fprintf(stderr, "no system folder\n");
        return 1;
    }
    const std::wstring systemFolder(systemBuffer, systemLength);
    double baseline = 0;
    for (int i = 0; i < runs; ++i) {
        WriteWhole(jsxPath, jsx);
        WriteWhole(runnerPath, BuildRunnerScript(EscapePowerShellString(jsxPath)));
        const Clock::time_point start = Clock::now();
        RunBare(systemFolder, exportCommand);
        RunBare(systemFolder, launchCommand);
        baseline += MillisecondsSince(start);
    }
    baseline /= runs;

    const int lines = 2000;
    const Clock::time_point traceStart = Clock::now();
    for (int i = 0; i < lines; ++i) {
        WriteTrace("PluginMain selector=3 HOME=C:\\Users\\user");
    }
    const double trace = MillisecondsSince(traceStart) * 1000.0 / lines;

    const std::string line = "1797959501863 PluginMain selector=3 HOME=C:\\Users\\user\n";
    const std::wstring logs[] = {ToFileApiPath(JoinPath(bridge, "bench_a.log")).wstring(),
                                 ToFileApiPath(JoinPath(bridge, "bench_b.log")).wstring()};
    const Clock::time_point bareStart = Clock::now();
    for (int i = 0; i < lines; ++i) {
        for (const std::wstring& log : logs) {
            FILE* file = _wfopen(log.c_str(), L"ab");
            std::fwrite(line.data(), 1, line.size(), file);
            std::fclose(file);
        }
    }
    const double bare = MillisecondsSince(bareStart) * 1000.0 / lines;

    std::printf("start selector hand-over: %.1f ms a run (%d runs)\n", handOver, runs);
    std::printf("the same process starts alone: %.1f ms a run\n", baseline);
    std::printf("hand-over / baseline: %.2f\n", handOver / baseline);
    std::printf("WriteTrace: %.1f us a line (%d lines)\n", trace, lines);
    std::printf("two append-open-write-close cycles: %.1f us\n", bare);
    std::printf("WriteTrace / bare appends: %.2f\n", trace / bare);

    FreeLibrary(plugin);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
