// Times, through the real plug-in in the stand-in host, how long the start selector holds the
// host's thread against the whole hand-over that goes on beside it; the hand-over against a
// baseline that makes the same process starts, bare, and nothing else; and one trace line
// against the bare cost of appending it to two files. Then each part of a hand-over on its
// own, in this process, against its floor: the bare system work that part cannot do without
// (the same command line started bare, the same bytes written bare, the same registry values
// read directly). Every figure is the median of its runs; ours and its floor take turns, so
// that a machine that gets busier or quieter meanwhile moves both alike.
//
//   handover_bench [RUNS]   (run under Wine from the build's bin folder; prints the figures)

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/host_classes.h"
#include "bridge/script_texts.h"
#include "host/handover_lock.h"
#include "host/handover_thread.h"
#include "launch/launch.h"
#include "launch/launch_candidates.h"
#include "locations/locations.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/command_processor.h"
#include "platform/file_io.h"
#include "platform/handles.h"
#include "platform/held_file.h"
#include "platform/registry.h"
#include "trace/trace.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Filter runs in each host: the first is a warm-up.
constexpr int kRunsPerHost = 3;

double MillisecondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double MillisecondsSince(Clock::time_point start) {
    return MillisecondsBetween(start, Clock::now());
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The value below which the given share of the values lie, between the two nearest.
double Quantile(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const double at = share * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(at);
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values) {
        sum += value;
    }
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

template <typename Step>
double Time(Step step) {
    const Clock::time_point start = Clock::now();
    step();
    return MillisecondsSince(start);
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "handover_bench: %s, error %lu\n", what, GetLastError());
    std::exit(1);
}

// One part against its floor, both as medians in milliseconds.
struct Stage {
    const char* name;
    double ours;
    double floor;
    const char* floorIs;
};

std::vector<Stage> parts;

// `repeat` turns of ours and the floor, in alternating order, after one untimed turn of each.
template <typename Ours, typename Floor>
void Measure(const char* name, const char* floorIs, int repeat, Ours ours, Floor floor) {
    ours();
    floor();
    std::vector<double> a;
    std::vector<double> b;
    for (int i = 0; i < repeat; ++i) {
        if (i % 2 == 0) {
            a.push_back(Time(ours));
            b.push_back(Time(floor));
        } else {
            b.push_back(Time(floor));
            a.push_back(Time(ours));
        }
    }
    parts.push_back({name, Median(a), Median(b), floorIs});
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
        Fail("cannot start the command processor");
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

// The bare Win32 writes: one open, one write, one close.
void WriteBare(const std::wstring& path, DWORD access, DWORD disposition,
               const std::string& bytes) {
    const UniqueFileHandle file(CreateFileW(path.c_str(), access,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file ||
        !WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        Fail("cannot write a file bare");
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

// Runs the host's command line and hands back, for each of its runs (the first is the
// warm-up), how long the start call held its thread and how long after the plug-in was freed
// it was unloaded.
void RunInHost(const std::wstring& line, std::vector<double>& held, std::vector<double>& beside) {
    UniqueProcess hostProcess;
    UniqueHandle hostOutput;
    if (!StartWithOutput(line, hostProcess, hostOutput)) {
        Fail("cannot start the host");
    }
    const std::string report = ReadAll(hostOutput.get());
    WaitForSingleObject(hostProcess.process.get(), INFINITE);
    held.clear();
    beside.clear();
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        end = end == std::string::npos ? report.size() : end;
        const std::string reported = report.substr(start, end - start);
        start = end + 1;
        if (reported.rfind("held call=", 0) == 0) {
            held.push_back(ValueAfter(reported, " ms="));
        } else if (reported.rfind("unloaded ms=", 0) == 0) {
            beside.push_back(ValueAfter(reported, " ms="));
        }
    }
    if (held.size() != kRunsPerHost || beside.size() != kRunsPerHost) {
        std::fprintf(stderr, "the host did not report every run:\n%s", report.c_str());
        std::exit(1);
    }
}

// --- The hand-over in the host, step by step, as its trace lines tell it --------------------

// The trace lines that end each step of a hand-over, in order, with what the step did.
const std::pair<const char*, const char*> kTraceSteps[] = {
    {"PreparePhotoshopBridgeContext source=", "thread start, lock"},
    {"RunJsxInPhotoshop ProgIDs of this Photoshop: ", "earlier image, JSX written, registry"},
    {"ExportActivePhotoshopDocumentToPng result=", "runner written, export run, removals"},
    {"launch_context_exists=", "launch context"},
    {"LaunchKXTolvaneApp begin", "(between the steps)"},
    {"Launch preferred success: ", "launch"},
};

// For each step, its time in every run that is not a host's first (ms, as the log's stamps
// have them), and each such run's span from its first line to its last; `lines` counts the
// lines of those runs.
void StepsFromTraceLog(const std::string& log, std::vector<std::vector<double>>& steps,
                       std::vector<double>& spans, int& lines) {
    steps.assign(std::size(kTraceSteps), {});
    spans.clear();
    std::ifstream in(ToFileApiPath(log), std::ios::binary);
    std::string line;
    int run = -1;
    size_t next = 0;
    double first = 0;
    double last = 0;
    lines = 0;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos) {
            continue;
        }
        const double at = std::atof(line.c_str());
        const std::string message = line.substr(space + 1);
        if (message.rfind("PluginMain selector=3", 0) == 0) {
            ++run;
            next = 0;
            first = at;
            last = at;
        }
        // The About calls' lines are the hosts' that make no hand-over.
        if (run < 0 || run % kRunsPerHost == 0 || message.rfind("PluginMain selector=0", 0) == 0) {
            continue;
        }
        ++lines;
        // A step whose line is not written (no registry names this host) counts in the next.
        for (size_t step = next; step < std::size(kTraceSteps); ++step) {
            if (message.rfind(kTraceSteps[step].first, 0) == 0) {
                steps[step].push_back(at - last);
                last = at;
                next = step + 1;
                if (next == std::size(kTraceSteps)) {
                    spans.push_back(at - first);
                }
                break;
            }
        }
    }
}

// --- The lock: the hand-over's own module, against the bare calls ---------------------------

void TakeAndRelease(HANDLE lock) {
    if (lock == nullptr || WaitForSingleObject(lock, INFINITE) != WAIT_OBJECT_0 ||
        !ReleaseMutex(lock)) {
        Fail("the lock");
    }
    CloseHandle(lock);
}

// --- Threads: a hand-over that does nothing, and a bare thread ------------------------------

HANDLE ran = nullptr;
HANDLE ranOn = nullptr;
Clock::time_point ranAt;

// Notes when it ran and on which thread, so that the next turn can wait for that thread's end.
void NoteRun() {
    ranAt = Clock::now();
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &ranOn,
                         SYNCHRONIZE, FALSE, 0)) {
        Fail("DuplicateHandle");
    }
    SetEvent(ran);
}

// The hand-over of the turn before has run, and its thread has ended.
void AwaitRun() {
    if (WaitForSingleObject(ran, INFINITE) != WAIT_OBJECT_0 ||
        WaitForSingleObject(ranOn, INFINITE) != WAIT_OBJECT_0) {
        Fail("a hand-over that did not end");
    }
    CloseHandle(ranOn);
    ranOn = nullptr;
}

DWORD WINAPI BareThread(void*) {
    NoteRun();
    return 0;
}

// --- COM: the round trip the runner makes, from here ----------------------------------------

void CallDoJavaScriptFile(const CLSID& clsid, const std::wstring& jsxPath) {
    IDispatch* application = nullptr;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&application)))) {
        Fail("CoCreateInstance");
    }
    wchar_t name[] = L"DoJavaScriptFile";
    LPOLESTR names[] = {name};
    DISPID method = DISPID_UNKNOWN;
    VARIANTARG argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = SysAllocStringLen(jsxPath.data(), static_cast<UINT>(jsxPath.size()));
    DISPPARAMS parameters{&argument, nullptr, 1, 0};
    VARIANT value;
    VariantInit(&value);
    if (FAILED(application->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &method)) ||
        FAILED(application->Invoke(method, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                   &parameters, &value, nullptr, nullptr))) {
        Fail("DoJavaScriptFile");
    }
    VariantClear(&value);
    VariantClear(&argument);
    application->Release();
}

// The registry values that answer which names are this Photoshop's, read directly for each
// known name: its CurVer (the unversioned one), its CLSID and that class's LocalServer32.
void ReadKnownClassesBare(const std::vector<std::wstring>& known) {
    for (const std::wstring& id : known) {
        wchar_t value[512];
        DWORD bytes = sizeof value;
        std::wstring name = id;
        if (id == L"Photoshop.Application" &&
            RegGetValueW(HKEY_CLASSES_ROOT, (id + L"\\CurVer").c_str(), nullptr, RRF_RT_REG_SZ,
                         nullptr, value, &bytes) == ERROR_SUCCESS) {
            name = value;
        }
        bytes = sizeof value;
        if (RegGetValueW(HKEY_CLASSES_ROOT, (name + L"\\CLSID").c_str(), nullptr, RRF_RT_REG_SZ,
                         nullptr, value, &bytes) != ERROR_SUCCESS) {
            continue;
        }
        const std::wstring server = L"CLSID\\" + std::wstring(value) + L"\\LocalServer32";
        bytes = sizeof value;
        RegGetValueW(HKEY_CLASSES_ROOT, server.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                     &bytes);
    }
}

// Photoshop's installer names Photoshop.exe as the local server of each of its classes, and the
// plug-in finds its host's names by reading those few values. The test prefixes register the
// names alone, where the plug-in finds none of them its host's and lists the whole of
// HKEY_CLASSES_ROOT instead: a hand-over that no installed Photoshop makes. So the host is
// registered here as an installed Photoshop is, for this run; each test run's set-up takes these
// keys away again with the rest of the classes it registers.
std::vector<std::wstring> RegisterAsLocalServer(const fs::path& exe) {
    std::vector<std::wstring> keys;
    const std::wstring line = L"\"" + exe.wstring() + L"\"";
    for (const std::string& id : KnownPhotoshopProgIds()) {
        const std::optional<std::wstring> clsid =
            ReadClassesRootDefault(std::wstring(id.begin(), id.end()) + L"\\CLSID");
        if (!clsid) {
            continue;
        }
        const std::wstring key = L"Software\\Classes\\CLSID\\" + *clsid + L"\\LocalServer32";
        if (RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), nullptr, REG_SZ, line.c_str(),
                            static_cast<DWORD>((line.size() + 1) * sizeof(wchar_t))) !=
            ERROR_SUCCESS) {
            Fail("cannot register the host as its classes' local server");
        }
        keys.push_back(key);
    }
    if (keys.empty()) {
        Fail("no class is registered for the known names");
    }
    return keys;
}

const char* Met(double ratio, double goal) {
    return ratio <= goal ? "met" : "NOT met";
}

// The stand-in host serving its automation alone, once it says it can be reached.
void StartServing(const std::wstring& serveLine, UniqueProcess& serving,
                  UniqueHandle& servingOutput) {
    char ready[16] = {};
    DWORD got = 0;
    if (!StartWithOutput(serveLine, serving, servingOutput) ||
        !ReadFile(servingOutput.get(), ready, 8, &got, nullptr) ||
        std::string(ready, got) != "serving\n") {
        Fail("cannot start the serving host");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    // Process starts take a few hundred milliseconds; the rest take microseconds.
    const int starts = std::max(3, runs / 2);
    const int quick = std::max(20, runs * 5);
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
    const std::vector<std::wstring> localServers = RegisterAsLocalServer(bin / L"kx_host.exe");

    // The host as a user meets it: a filter run, then the host's message loop while the
    // hand-over goes on. Each host makes three runs, the first a warm-up, so that nothing pays
    // for the first start of a program; two turns of the baseline follow each host, so that
    // the two are measured under the same load. Wine sets the user's folders anew in every
    // program it starts, so the host sets them.
    std::wstring host = L"\"" + (bin / L"kx_host.exe").wstring() + L"\"";
    for (const char* name : {"APPDATA", "USERPROFILE", "LOCALAPPDATA"}) {
        host += L" --env \"" + std::wstring(name, name + std::strlen(name)) + L"=" +
                ToFileApiPath(std::getenv(name)).wstring() + L"\"";
    }
    host += L" --repeat " + std::to_wstring(kRunsPerHost);

    const std::string bridge = GetBridgeDirectory();
    const std::string source = JoinPath(bridge, "source_from_photoshop.png");
    const std::string jsxPath = JoinPath(bridge, "kx_bridge_exec.jsx");
    const std::string runnerPath = JoinPath(bridge, "kx_bridge_exec.ps1");
    const std::string jsx = ExportScriptForTarget(source);
    const std::string runner =
        BuildRunnerScript(EscapePowerShellString(jsxPath), KnownPhotoshopProgIds());
    unsigned long systemFolderError = 0;
    const std::optional<std::string> systemFolderText = GetSystemFolder(systemFolderError);
    if (!systemFolderText) {
        Fail("no system folder");
    }
    const std::string exportCommand = BuildPowerShellCommandLine(
        JoinPath(*systemFolderText, "WindowsPowerShell\\v1.0\\powershell.exe"), runnerPath);
    const std::string companion =
        JoinPath(std::getenv("LOCALAPPDATA"), "Programs\\KX_Tolvane\\KX_Tolvane.exe");
    const std::string launchCommand = BuildCompanionCommandLine(companion);
    wchar_t systemBuffer[MAX_PATH];
    const UINT systemLength = GetSystemDirectoryW(systemBuffer, MAX_PATH);
    if (systemLength == 0 || systemLength >= MAX_PATH) {
        Fail("no system folder");
    }
    const std::wstring systemFolder(systemBuffer, systemLength);
    const std::wstring serveLine = L"\"" + (bin / L"kx_host.exe").wstring() + L"\" --serve";

    std::vector<double> heldRuns;
    std::vector<double> handOverRuns;
    std::vector<double> baselineRuns;
    std::vector<double> bareInHostRuns;
    std::vector<double> aboutRuns;
    std::vector<double> bareExports;
    std::vector<double> bareLaunches;
    for (int group = 0; group * (kRunsPerHost - 1) < runs; ++group) {
        // Its own plug-in and the bare one take turns, so that both meet the same load.
        std::vector<double> held;
        std::vector<double> beside;
        RunInHost(host + L" \"" + (bin / L"KX_Tolvane_Filter.8bf").wstring() + L"\" 3", held,
                  beside);
        for (int i = 1; i < kRunsPerHost; ++i) {
            heldRuns.push_back(held[i]);
            handOverRuns.push_back(held[i] + beside[i]);
        }
        RunInHost(host + L" \"" + (bin / L"bare_handover.8bf").wstring() + L"\" 3", held, beside);
        for (int i = 1; i < kRunsPerHost; ++i) {
            bareInHostRuns.push_back(held[i] + beside[i]);
        }
        // One trace line as the start call writes its own: the About selector's call, which
        // writes that line and nothing else, in a library just loaded.
        RunInHost(host + L" \"" + (bin / L"KX_Tolvane_Filter.8bf").wstring() + L"\" 0", held,
                  beside);
        for (int i = 1; i < kRunsPerHost; ++i) {
            aboutRuns.push_back(held[i]);
        }

        // The bare process starts need the automation served, as the hand-over had it; by a
        // host of its own, which ends before the next host serves, since COM hands every
        // client to the first server of a class.
        UniqueProcess serving;
        UniqueHandle servingOutput;
        StartServing(serveLine, serving, servingOutput);
        // The same two command lines, with the files they need put in place outside the
        // timing.
        for (int i = 1; i < kRunsPerHost; ++i) {
            WriteWhole(jsxPath, jsx);
            WriteWhole(runnerPath, runner);
            const Clock::time_point begin = Clock::now();
            RunBare(systemFolder, exportCommand);
            const Clock::time_point exported = Clock::now();
            RunBare(systemFolder, launchCommand);
            baselineRuns.push_back(MillisecondsSince(begin));
            bareExports.push_back(MillisecondsBetween(begin, exported));
            bareLaunches.push_back(MillisecondsSince(exported));
        }
        PostThreadMessageW(GetThreadId(serving.thread.get()), WM_QUIT, 0, 0);
        if (WaitForSingleObject(serving.process.get(), 20000) != WAIT_OBJECT_0) {
            Fail("the serving host did not end");
        }
    }
    const int measured = static_cast<int>(handOverRuns.size());
    const double held = Median(heldRuns);
    const double handOver = Median(handOverRuns);
    const double baseline = Median(baselineRuns);
    const double bareInHost = Median(bareInHostRuns);
    const double about = Median(aboutRuns);

    int tracedLines = 0;
    std::vector<std::vector<double>> steps;
    std::vector<double> spans;
    StepsFromTraceLog(JoinPath(bridge, "kx_tolvane_filter_trace.log"), steps, spans, tracedLines);
    // What the trace log does not see: from the start call's return to its first line, and
    // from its last line to the unload the host saw.
    std::vector<double> untraced;
    for (size_t i = 0; i < spans.size() && i < handOverRuns.size(); ++i) {
        untraced.push_back(handOverRuns[i] - spans[i]);
    }

    // For the parts below, which run in this program: the registry lookup as the host's own.
    wchar_t self[MAX_PATH];
    const DWORD selfLength = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (selfLength == 0 || selfLength >= MAX_PATH) {
        Fail("GetModuleFileNameW");
    }
    RegisterAsLocalServer(fs::path(std::wstring(self, selfLength)));
    UniqueProcess serving;
    UniqueHandle servingOutput;
    StartServing(serveLine, serving, servingOutput);

    const int lines = 2000;
    std::vector<double> traceRuns;
    std::vector<double> bareRuns;
    const std::string line = "1797959501863 PluginMain selector=3 HOME=C:\\Users\\user\n";
    const std::wstring logs[] = {ToFileApiPath(JoinPath(bridge, "bench_a.log")).wstring(),
                                 ToFileApiPath(JoinPath(bridge, "bench_b.log")).wstring()};
    // In rounds of a hundred lines, so that each has its median too.
    for (int round = 0; round < lines / 100; ++round) {
        Clock::time_point begin = Clock::now();
        for (int i = 0; i < 100; ++i) {
            WriteTrace("PluginMain selector=3 HOME=C:\\Users\\user");
        }
        traceRuns.push_back(MillisecondsSince(begin) / 100);
        begin = Clock::now();
        for (int i = 0; i < 100; ++i) {
            for (const std::wstring& log : logs) {
                FILE* file = _wfopen(log.c_str(), L"ab");
                std::fwrite(line.data(), 1, line.size(), file);
                std::fclose(file);
            }
        }
        bareRuns.push_back(MillisecondsSince(begin) / 100);
    }
    const double trace = Median(traceRuns);
    const double bare = Median(bareRuns);

    // --- Each part of a hand-over, in this process ------------------------------------------
    const std::wstring wideBridge = WidenFileApiText(bridge);
    const std::wstring wideSource = WidenFileApiText(source);
    const std::wstring wideJsx = WidenFileApiText(jsxPath);
    const std::wstring wideRunner = WidenFileApiText(runnerPath);
    const std::string traceLog = JoinPath(bridge, "kx_tolvane_filter_trace.log");
    std::vector<std::wstring> knownWide;
    for (const std::string& id : KnownPhotoshopProgIds()) {
        knownWide.emplace_back(id.begin(), id.end());
    }
    size_t classesRootKeys = 0;
    if (const std::optional<std::vector<std::wstring>> keys = ListClassesRootKeys()) {
        classesRootKeys = keys->size();
    }

    ran = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (ran == nullptr) {
        Fail("CreateEventW");
    }
    {
        std::vector<double> ours;
        std::vector<double> floor;
        for (int i = 0; i < quick; ++i) {
            ours.push_back(Time([] {
                WriteTrace("PluginMain selector=3 HOME=" + GetHomeDirectory());
                StartHandOverBesideHost(NoteRun);
            }));
            AwaitRun();
            floor.push_back(Time([] { WriteTrace("PluginMain selector=3 HOME=C:\\Users\\user"); }));
        }
        parts.push_back(
            {"start call (in this process)", Median(ours), Median(floor), "one WriteTrace"});
    }
    Measure(
        "  GetHomeDirectory", "GetEnvironmentVariableW", quick, [] { GetHomeDirectory(); },
        [] {
            wchar_t value[MAX_PATH * 4];
            GetEnvironmentVariableW(L"USERPROFILE", value, MAX_PATH * 4);
        });
    Measure(
        "WriteTrace", "two bare Win32 appends", quick,
        [] { WriteTrace("PluginMain selector=3 HOME=C:\\Users\\user"); },
        [&] {
            for (const std::wstring& log : logs) {
                WriteBare(log, FILE_APPEND_DATA, OPEN_ALWAYS, line);
            }
        });
    Measure(
        "  its append to one log", "one bare Win32 append", quick,
        [&] { AppendFileContentKeepingSmall(traceLog, line, 1024 * 1024); },
        [&] { WriteBare(logs[0], FILE_APPEND_DATA, OPEN_ALWAYS, line); });
    Measure(
        "  GetBridgeDirectory", "GetFileAttributesW of it", quick, [] { GetBridgeDirectory(); },
        [&] { GetFileAttributesW(wideBridge.c_str()); });
    Measure(
        "  its time stamp and line", "nothing", quick,
        [] {
            const std::string text = std::to_string(CurrentUnixTimeMillis()) +
                                     " PluginMain selector=3 HOME=C:\\Users\\user\n";
            (void)text;
        },
        [] {});
    // The lock as the hand-over takes it, named from the folder's long path, made with its
    // own security, waited for and given back; the floor is the long path and a bare mutex of
    // the same name.
    const std::wstring bareLockName =
        L"Local\\KX_Tolvane.bench." + std::to_wstring(GetCurrentProcessId());
    Measure(
        "lock named, made, taken, given back", "GetLongPathNameW, bare CreateMutexW, wait, release",
        quick, [&] { const HeldHandOverLock held = TakeHandOverLock(bridge); },
        [&] {
            wchar_t buffer[MAX_PATH * 4];
            GetLongPathNameW(wideBridge.c_str(), buffer, MAX_PATH * 4);
            TakeAndRelease(CreateMutexW(nullptr, FALSE, bareLockName.c_str()));
        });

    std::vector<double> startOurs;
    std::vector<double> startBare;
    std::vector<double> runOurs;
    std::vector<double> runBare;
    for (int i = 0; i < quick; ++i) {
        Clock::time_point begin = Clock::now();
        StartHandOverBesideHost(NoteRun);
        Clock::time_point returned = Clock::now();
        AwaitRun();
        startOurs.push_back(MillisecondsBetween(begin, returned));
        runOurs.push_back(MillisecondsBetween(returned, ranAt));
        begin = Clock::now();
        const UniqueHandle thread(CreateThread(nullptr, 0, BareThread, nullptr, 0, nullptr));
        returned = Clock::now();
        if (!thread) {
            Fail("CreateThread");
        }
        AwaitRun();
        startBare.push_back(MillisecondsBetween(begin, returned));
        runBare.push_back(MillisecondsBetween(returned, ranAt));
    }
    parts.push_back(
        {"hand-over thread started", Median(startOurs), Median(startBare), "bare CreateThread"});
    parts.push_back({"  ... until the hand-over runs", Median(runOurs), Median(runBare),
                     "a bare thread until it runs"});
    Measure(
        "  module reference taken, given back", "GetModuleHandleW", quick,
        [] {
            HMODULE module = nullptr;
            if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                    reinterpret_cast<LPCWSTR>(&BareThread), &module)) {
                Fail("GetModuleHandleExW");
            }
            FreeLibrary(module);
        },
        [] { GetModuleHandleW(nullptr); });

    Measure(
        "registry lookup", "direct reads of the known names' classes", quick,
        [] { FindHostPhotoshopProgIds(KnownPhotoshopProgIds()); },
        [&] { ReadKnownClassesBare(knownWide); });
    Measure(
        "  listing HKEY_CLASSES_ROOT, when no known name is the host's", "the same direct reads",
        quick, [] { ListClassesRootKeys(); }, [&] { ReadKnownClassesBare(knownWide); });

    const std::vector<std::string> known = KnownPhotoshopProgIds();
    Measure(
        "scripts written and removed", "bare writes and removals", quick,
        [&] {
            unsigned long error = 0;
            RemoveFileIfPresent(source, &error);
            const std::string folder = GetBridgeDirectory();
            const std::string jsxAt = JoinPath(folder, "kx_bridge_exec.jsx");
            const std::string runnerAt = JoinPath(folder, "kx_bridge_exec.ps1");
            HeldFile heldJsx;
            HeldFile heldRunner;
            HoldFailure failure;
            WriteHeldFile(jsxAt, ExportScriptForTarget(source), heldJsx, failure);
            WriteHeldFile(runnerAt, BuildRunnerScript(EscapePowerShellString(jsxAt), known),
                          heldRunner, failure);
            heldRunner.ReleaseAndRemove();
            heldJsx.ReleaseAndRemove();
        },
        [&] {
            DeleteFileW(wideSource.c_str());
            WriteBare(wideJsx, GENERIC_WRITE, CREATE_ALWAYS, jsx);
            WriteBare(wideRunner, GENERIC_WRITE, CREATE_ALWAYS, runner);
            DeleteFileW(wideRunner.c_str());
            DeleteFileW(wideJsx.c_str());
        });

    // The runner removes the JSX file when it is done, so both are put back before each turn.
    const auto putScriptsBack = [&] {
        WriteWhole(jsxPath, jsx);
        WriteWhole(runnerPath, runner);
    };
    Measure(
        "export run", "the same command line bare", starts,
        [&] {
            putScriptsBack();
            RunCommandProcessor(exportCommand, 300000, StartedPrograms::kEndWithIt);
        },
        [&] {
            putScriptsBack();
            RunBare(systemFolder, exportCommand);
        });
    // A name no class is registered for: PowerShell starts, reads the script and asks COM,
    // which answers at once without reaching any host.
    const std::string noHost =
        BuildRunnerScript(EscapePowerShellString(jsxPath), {"Photoshop.Application.1"});
    Measure(
        "  its process starts alone", "the same command line bare", starts,
        [&] {
            WriteWhole(runnerPath, noHost);
            RunCommandProcessor(exportCommand, 300000, StartedPrograms::kEndWithIt);
        },
        [&] {
            WriteWhole(runnerPath, noHost);
            RunBare(systemFolder, exportCommand);
        });
    Measure(
        "  the command processor alone", "the same command line bare", starts,
        [] { RunCommandProcessor("exit 0", 300000, StartedPrograms::kEndWithIt); },
        [&] { RunBare(systemFolder, "exit 0"); });
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
        Fail("CoInitializeEx");
    }
    CLSID clsid;
    const std::optional<std::wstring> current =
        ReadClassesRootDefault(L"Photoshop.Application\\CurVer");
    if (FAILED(CLSIDFromProgID(current ? current->c_str() : L"Photoshop.Application", &clsid))) {
        Fail("no class for Photoshop.Application");
    }
    std::vector<double> roundTrips;
    for (int i = 0; i < starts * 2; ++i) {
        WriteWhole(jsxPath, jsx);
        roundTrips.push_back(Time([&] { CallDoJavaScriptFile(clsid, wideJsx); }));
    }
    CoUninitialize();
    const double roundTrip = Median(roundTrips);

    Measure(
        "launch context", "bare write and MoveFileExW", quick, [&] { WriteLaunchContext(source); },
        [&] {
            const std::wstring context = WidenFileApiText(JoinPath(bridge, "bench_context.json"));
            WriteBare(context + L".tmp", GENERIC_WRITE, CREATE_ALWAYS,
                      BuildLaunchContextText(source, 1797959501863));
            MoveFileExW((context + L".tmp").c_str(), context.c_str(), MOVEFILE_REPLACE_EXISTING);
        });
    Measure(
        "launch", "the same command line bare", starts, [] { LaunchKXTolvaneApp(); },
        [&] { RunBare(systemFolder, launchCommand); });
    Measure(
        "whole hand-over (in this process)", "the two command lines bare, scripts written bare",
        starts,
        [] {
            PreparePhotoshopBridgeContext();
            LaunchKXTolvaneApp();
        },
        [&] {
            putScriptsBack();
            RunBare(systemFolder, exportCommand);
            RunBare(systemFolder, launchCommand);
        });

    PostThreadMessageW(GetThreadId(serving.thread.get()), WM_QUIT, 0, 0);
    WaitForSingleObject(serving.process.get(), 20000);
    for (const std::wstring& key : localServers) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
    }

    std::printf(
        "(the host registered as its classes' local server, as Photoshop's installer "
        "registers Photoshop.exe)\n");
    std::printf("start call held the host's thread: %.3f ms a run (median of %d runs)\n", held,
                measured);
    std::printf("whole hand-over beside it: %.1f ms a run\n", handOver);
    std::printf("held / hand-over: %.2f %% (goal: at most 5 %%)\n", held * 100 / handOver);
    std::printf("the About call, one trace line, held it: %.3f ms a run\n", about);
    std::printf("the same process starts alone: %.1f ms a run\n", baseline);
    std::printf("hand-over / baseline: %.2f\n", handOver / baseline);
    std::vector<double> pairRatios;
    for (size_t i = 0; i < handOverRuns.size() && i < baselineRuns.size(); ++i) {
        pairRatios.push_back(handOverRuns[i] / baselineRuns[i]);
    }
    std::printf(
        "  run by run against the bare turn beside it: median %.2f, middle half %.2f to "
        "%.2f\n",
        Median(pairRatios), Quantile(pairRatios, 0.25), Quantile(pairRatios, 0.75));
    std::vector<double> inHostRatios;
    for (size_t i = 0; i < handOverRuns.size() && i < bareInHostRuns.size(); ++i) {
        inHostRatios.push_back(handOverRuns[i] / bareInHostRuns[i]);
    }
    std::printf("the same process starts, bare, by a plug-in in the host: %.1f ms a run\n",
                bareInHost);
    std::printf(
        "hand-over / bare in the host: %.2f (run by run: median %.2f, middle half %.2f to "
        "%.2f); bare in the host / bare here: %.2f\n",
        handOver / bareInHost, Median(inHostRatios), Quantile(inHostRatios, 0.25),
        Quantile(inHostRatios, 0.75), bareInHost / baseline);
    std::printf("WriteTrace: %.1f us a line (%d lines)\n", trace * 1000, lines);
    std::printf("two append-open-write-close cycles: %.1f us\n", bare * 1000);
    std::printf("WriteTrace / bare appends: %.2f\n", trace / bare);

    std::printf(
        "\nThe hand-over in the host, step by step (its trace log, whole ms, median of "
        "%d runs; %d lines a run):\n",
        measured, measured > 0 ? tracedLines / measured : 0);
    for (size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].empty()) {
            std::printf("  %-46s   none     (%s)\n", kTraceSteps[i].first, kTraceSteps[i].second);
            continue;
        }
        std::printf("  %-46s %6.1f ms  (%s)\n", kTraceSteps[i].first, Median(steps[i]),
                    kTraceSteps[i].second);
    }

    std::printf("  %-46s %6.1f ms  (thread start, thread end, unload, host's polling)\n",
                "not in the trace log", Median(untraced));
    std::printf("  beside them, bare: the export's command line %.1f ms, the launch's %.1f ms\n",
                Median(bareExports), Median(bareLaunches));
    std::printf("  hand-over mean %.1f ms, slowest %.1f ms; bare mean %.1f ms, slowest %.1f ms\n",
                Mean(handOverRuns), *std::max_element(handOverRuns.begin(), handOverRuns.end()),
                Mean(baselineRuns), *std::max_element(baselineRuns.begin(), baselineRuns.end()));

    std::printf("\nEach part in this process, against its floor (medians):\n");
    std::printf("  %-36s %10s %10s %7s  %s\n", "part", "ours ms", "floor ms", "ratio", "floor");
    for (const Stage& part : parts) {
        // Below a microsecond the clock tells nothing, and neither does a ratio.
        char ratio[16] = "-";
        if (part.floor >= 0.001) {
            std::snprintf(ratio, sizeof ratio, "%.2f", part.ours / part.floor);
        }
        std::printf("  %-36s %10.3f %10.3f %7s  %s\n", part.name, part.ours, part.floor, ratio,
                    part.floorIs);
    }
    std::printf(
        "  HKEY_CLASSES_ROOT holds %zu keys; the COM round trip from here "
        "(CoCreateInstance, DoJavaScriptFile): %.3f ms\n",
        classesRootKeys, roundTrip);

    const double handOverGoal = 1.1;
    const double startGoal = 2;
    const double traceGoal = 1.5;
    std::printf("\nGoals:\n");
    std::printf(
        "  hand-over at most %.1f x its bare process starts: %.2f x (%.1f ms against "
        "%.1f ms): %s\n",
        handOverGoal, handOver / baseline, handOver, baseline,
        Met(handOver / baseline, handOverGoal));
    std::printf(
        "  the same, against the starts made bare in the host: %.2f x (%.1f ms against "
        "%.1f ms): %s\n",
        handOver / bareInHost, handOver, bareInHost, Met(handOver / bareInHost, handOverGoal));
    std::printf(
        "  start call at most %.0f x one WriteTrace: %.1f x (%.3f ms against %.3f ms): "
        "%s\n",
        startGoal, held / trace, held, trace, Met(held / trace, startGoal));
    std::printf(
        "  the same, against the About call's one line in the host: %.1f x (%.3f ms "
        "against %.3f ms): %s\n",
        held / about, held, about, Met(held / about, startGoal));
    std::printf(
        "  WriteTrace at most %.1f x two bare appends: %.2f x (%.1f us against %.1f us, through "
        "the C runtime): %s\n",
        traceGoal, trace / bare, trace * 1000, bare * 1000, Met(trace / bare, traceGoal));
    for (const Stage& part : parts) {
        if (std::strcmp(part.name, "WriteTrace") == 0) {
            std::printf(
                "  the same, against bare Win32 appends: %.2f x (%.1f us against %.1f us): "
                "%s\n",
                part.ours / part.floor, part.ours * 1000, part.floor * 1000,
                Met(part.ours / part.floor, traceGoal));
        }
    }

    // The last companion started may still be running from its file for a moment.
    std::error_code ec;
    for (int attempt = 0;
         attempt < 40 && fs::remove_all(root, ec) == static_cast<std::uintmax_t>(-1); ++attempt) {
        Sleep(50);
    }
    return 0;
}
