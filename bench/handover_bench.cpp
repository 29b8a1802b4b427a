// Times, through the real plug-in in the stand-in host, how long the start selector holds the
// host's thread against the whole hand-over that goes on beside it; the hand-over against a
// baseline that makes the same process starts, bare, and nothing else; and one trace line
// against the bare cost of appending it to two files.
//
//   handover_bench [RUNS]   (run under Wine from the build's bin folder; prints the figures)

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/script_texts.h"
#include "launch/launch_candidates.h"
#include "locations/locations.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/command_processor.h"
#include "platform/handles.h"
#include "trace/trace.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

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

// Starts a program with its standard output on a pipe whose read end is handed back.
bool StartWithOutput(std::wstring line, UniqueProcess& process, UniqueHandle& output) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return false;
    }
    output.reset(readEnd);
    const UniqueHandle child(writeEnd);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return false;
    }
    process = UniqueProcess(info);
    return true;
}

std::string ReadAll(HANDLE output) {
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    return text;
}

double ValueAfter(const std::string& line, const char* key) {
    const size_t at = line.find(key);
    return at == std::string::npos ? 0 : std::atof(line.c_str() + at + std::strlen(key));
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
    _putenv_s("KX_STANDIN_PROGIDS", "*");
    _putenv_s("KX_STANDIN_DOCUMENT", "1");
    _putenv_s("KX_STANDIN_STATE", "");

    // The host as a user meets it: a filter run, then the host's message loop while the
    // hand-over goes on; one run first, so that nothing pays for the first start of a program.
    // Wine sets the user's folders anew in every program it starts, so the host sets them.
    std::wstring host = L"\"" + (bin / L"kx_host.exe").wstring() + L"\"";
    for (const char* name : {"APPDATA", "USERPROFILE", "LOCALAPPDATA"}) {
        host += L" --env \"" + std::wstring(name, name + std::strlen(name)) + L"=" +
                ToFileApiPath(std::getenv(name)).wstring() + L"\"";
    }
    host += L" --repeat " + std::to_wstring(runs + 1) + L" \"" +
            (bin / L"KX_Tolvane_Filter.8bf").wstring() + L"\" 3";
    UniqueProcess hostProcess;
    UniqueHandle hostOutput;
    if (!StartWithOutput(host, hostProcess, hostOutput)) {
        std::fprintf(stderr, "cannot start the host\n");
        return 1;
    }
    const std::string report = ReadAll(hostOutput.get());
    WaitForSingleObject(hostProcess.process.get(), INFINITE);
    double held = 0;
    double beside = 0;
    int heldLines = 0;
    int unloadLines = 0;
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        end = end == std::string::npos ? report.size() : end;
        const std::string line = report.substr(start, end - start);
        start = end + 1;
        // The first run is the warm-up.
        if (line.rfind("held call=", 0) == 0 && heldLines++ > 0) {
            held += ValueAfter(line, " ms=");
        } else if (line.rfind("unloaded ms=", 0) == 0 && unloadLines++ > 0) {
            beside += ValueAfter(line, " ms=");
        }
    }
    if (heldLines != runs + 1 || unloadLines != runs + 1) {
        std::fprintf(stderr, "the host did not report every run:\n%s", report.c_str());
        return 1;
    }
    held /= runs;
    beside /= runs;
    const double handOver = held + beside;

    // The bare process starts need the automation served, as the hand-over had it.
    UniqueProcess serving;
    UniqueHandle servingOutput;
    char ready[16] = {};
    DWORD got = 0;
    if (!StartWithOutput(L"\"" + (bin / L"kx_host.exe").wstring() + L"\" --serve", serving,
                         servingOutput) ||
        !ReadFile(servingOutput.get(), ready, 8, &got, nullptr) ||
        std::string(ready, got) != "serving\n") {
        std::fprintf(stderr, "cannot start the serving host\n");
        return 1;
    }

    // The same two command lines, with the files they need put in place outside the timing.
    const std::string bridge = GetBridgeDirectory();
    const std::string jsxPath = JoinPath(bridge, "kx_bridge_exec.jsx");
    const std::string runnerPath = JoinPath(bridge, "kx_bridge_exec.ps1");
    const std::string jsx = ExportScriptForTarget(JoinPath(bridge, "source_from_photoshop.png"));
    unsigned long systemFolderError = 0;
    const std::optional<std::string> systemFolderText = GetSystemFolder(systemFolderError);
    if (!systemFolderText) {
        std::fprintf(stderr, "no system folder: error=%lu\n", systemFolderError);
        return 1;
    }
    const std::string exportCommand = BuildPowerShellCommandLine(
        JoinPath(*systemFolderText, "WindowsPowerShell\\v1.0\\powershell.exe"), runnerPath);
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
        WriteWhole(runnerPath,
                   BuildRunnerScript(EscapePowerShellString(jsxPath), KnownPhotoshopProgIds()));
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

    PostThreadMessageW(GetThreadId(serving.thread.get()), WM_QUIT, 0, 0);
    WaitForSingleObject(serving.process.get(), 20000);

    std::printf("start call held the host's thread: %.3f ms a run (%d runs)\n", held, runs);
    std::printf("whole hand-over beside it: %.1f ms a run\n", handOver);
    std::printf("held / hand-over: %.2f %% (goal: at most 5 %%)\n", held * 100 / handOver);
    std::printf("the same process starts alone: %.1f ms a run\n", baseline);
    std::printf("hand-over / baseline: %.2f\n", handOver / baseline);
    std::printf("WriteTrace: %.1f us a line (%d lines)\n", trace, lines);
    std::printf("two append-open-write-close cycles: %.1f us\n", bare);
    std::printf("WriteTrace / bare appends: %.2f\n", trace / bare);

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
