#include "test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

namespace kxtest {

fs::path BinDir() {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return fs::path(std::wstring(buffer, length)).parent_path();
}

fs::path PluginPath() {
    // A copy made from this build elsewhere (signed, or put in place by the installer) is run
    // through the same tests as the one built here.
    if (const wchar_t* other = _wgetenv(L"KX_TEST_PLUGIN"); other != nullptr && *other != L'\0') {
        return fs::path(other);
    }
    return BinDir() / L"KX_Tolvane_Filter.8bf";
}
fs::path HostPath() {
    return BinDir() / L"kx_host.exe";
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const std::wstring name = L"kxt_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                  std::to_wstring(GetTickCount()) + L"_" +
                                  std::to_wstring(counter++);
        std::error_code ec;
        if (fs::create_directory(base / name, ec)) {
            path_ = base / name;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void EnvOverride::Remember(const std::string& name) {
    if (saved_.count(name) != 0) {
        return;
    }
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
}

// Wine gives every new 64-bit process ProgramFiles from ProgramW6432, whatever it inherited,
// so a child sees our ProgramFiles only when both agree.
const char kWineProgramFilesSource[] = "ProgramW6432";

void EnvOverride::Set(const std::string& name, const std::string& value) {
    Remember(name);
    _putenv_s(name.c_str(), value.c_str());
    if (name == "ProgramFiles") {
        Set(kWineProgramFilesSource, value);
    }
}

void EnvOverride::Unset(const std::string& name) {
    Remember(name);
    _putenv_s(name.c_str(), "");
    if (name == "ProgramFiles") {
        Unset(kWineProgramFilesSource);
    }
}

void EnvOverride::SetEmpty(const std::string& name) {
    Unset(name);
    SetEnvironmentVariableA(name.c_str(), "");
}

void EnvOverride::SetWide(const std::string& name, const std::wstring& value) {
    Remember(name);
    const std::wstring wideName(name.begin(), name.end());
    _wputenv_s(wideName.c_str(), value.c_str());
    SetEnvironmentVariableW(wideName.c_str(), value.c_str());
}

EnvOverride::~EnvOverride() {
    for (const auto& [name, value] : saved_) {
        _putenv_s(name.c_str(), value ? value->c_str() : "");
        if (!value) {
            SetEnvironmentVariableA(name.c_str(), nullptr);
        }
    }
}

IsolatedEnvironment::IsolatedEnvironment() {
    const char* path = std::getenv("PATH");
    originalPath_ = path ? path : "";
    SetSearchPath("");
    fs::create_directories(state());
    env_.Set("KX_STANDIN_STATE", state().string());
    for (const char* name : {"KX_STANDIN_PROGIDS", "KX_STANDIN_DOCUMENT", "KX_STANDIN_JS_FAILS",
                             "KX_STANDIN_EXIT", "KX_STANDIN_SAVE_MS", "KX_STANDIN_BUSY"}) {
        env_.Unset(name);
    }
    env_.Set("APPDATA", appData());
    env_.Set("USERPROFILE", (root_.path() / "home").string());
    for (const char* name :
         {"HOMEDRIVE", "HOMEPATH", "LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
        env_.Unset(name);
    }
}

void IsolatedEnvironment::SetSearchPath(const std::string& extraFolder) {
    env_.Set("PATH", extraFolder.empty() ? originalPath_ : extraFolder + ";" + originalPath_);
}

fs::path SystemPowerShell() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    EXPECT_TRUE(length > 0 && length < MAX_PATH);
    return fs::path(std::wstring(folder, length)) / L"WindowsPowerShell" / L"v1.0" /
           L"powershell.exe";
}

void IsolatedEnvironment::SetPhotoshop(const std::string& answering, bool documentOpen) {
    env_.Set("KX_STANDIN_PROGIDS", answering);
    env_.Set("KX_STANDIN_DOCUMENT", documentOpen ? "1" : "0");
}

std::string IsolatedEnvironment::PutCompanionOnPath() {
    const std::string onPath = MakeFolder(root_, "on-path");
    InstallCompanion(fs::path(onPath) / "KX_Tolvane.exe");
    SetSearchPath(onPath);
    return onPath;
}

std::string IsolatedEnvironment::companionOnPath() const {
    return (root_.path() / "on-path" / "KX_Tolvane.exe").string();
}

namespace {

const wchar_t kAppPathsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KX_Tolvane.exe";

HKEY CreateKey(HKEY parent, const std::wstring& subkey) {
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExW(parent, subkey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                        nullptr, &key, nullptr);
    EXPECT_EQ(status, ERROR_SUCCESS) << "RegCreateKeyExW " << fs::path(subkey).string();
    return status == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

PrivateRegistry::PrivateRegistry() {
    static std::atomic<unsigned> counter{0};
    // No parent shared with other tests, which one of them could remove while another makes
    // its key below it.
    root_ = L"Software\\KX_Tolvane_Test_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
            std::to_wstring(counter++);
    user_ = CreateKey(HKEY_CURRENT_USER, root_ + L"\\user");
    machine_ = CreateKey(HKEY_CURRENT_USER, root_ + L"\\machine");
}

PrivateRegistry::~PrivateRegistry() {
    if (overridden_) {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    }
    for (void* key : {user_, machine_}) {
        if (key != nullptr) {
            RegCloseKey(static_cast<HKEY>(key));
        }
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str());
}

void PrivateRegistry::SetAppPathsValue(Hive hive, const wchar_t* name, unsigned long type,
                                       const std::wstring& text) {
    const HKEY key =
        CreateKey(static_cast<HKEY>(hive == Hive::kUser ? user_ : machine_), kAppPathsKey);
    ASSERT_NE(key, nullptr);
    const bool isText = type == REG_SZ || type == REG_EXPAND_SZ;
    const DWORD bytes = static_cast<DWORD>((text.size() + (isText ? 1 : 0)) * sizeof(wchar_t));
    EXPECT_EQ(
        RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()), bytes),
        ERROR_SUCCESS);
    RegCloseKey(key);
}

void PrivateRegistry::UseInThisProcess() {
    overridden_ = true;
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, static_cast<HKEY>(user_)), ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, static_cast<HKEY>(machine_)), ERROR_SUCCESS);
}

std::string IsolatedEnvironment::appData() const {
    return (root_.path() / "appdata").string();
}

std::string IsolatedEnvironment::bridgeDir() const {
    return appData() + "\\KX_Tolvane\\ps_bridge";
}

namespace {

// Starts the command line with its standard output on a pipe; the caller gets the process and
// the pipe's read end, and closes both.
bool StartCapturingOutput(const std::wstring& commandLine, const fs::path& currentFolder,
                          PROCESS_INFORMATION& process, HANDLE& output) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&output, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return false;
    }
    SetHandleInformation(output, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Wine now and then fails a start with ERROR_INTERNAL_ERROR, most often just after its
    // server started; the test's own starts are tried again rather than failing the test.
    BOOL started = FALSE;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt > 0) {
            Sleep(200);
        }
        std::wstring mutableLine = commandLine;
        started = CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                                 currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup,
                                 &process);
        error = started ? ERROR_SUCCESS : GetLastError();
        if (error != ERROR_INTERNAL_ERROR) {
            break;
        }
    }
    // Only the child may hold the write end, or reading would never see the end of its output.
    CloseHandle(writeEnd);
    if (!started) {
        ADD_FAILURE() << "cannot start " << fs::path(commandLine).string() << ", error " << error;
        CloseHandle(output);
        return false;
    }
    return true;
}

}  // namespace

bool ProcessHasEnded(unsigned long id) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) {
        return true;
    }
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

ProcessResult RunProcess(const std::wstring& commandLine, const fs::path& currentFolder) {
    ProcessResult result;
    PROCESS_INFORMATION process{};
    HANDLE output = nullptr;
    if (!StartCapturingOutput(commandLine, currentFolder, process, output)) {
        return result;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(output, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        result.output.append(buffer, got);
    }
    CloseHandle(output);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

bool HostResult::AllUnloaded() const {
    if (unloads.empty()) {
        return false;
    }
    for (const std::string& unload : unloads) {
        if (unload.rfind("unloaded ", 0) != 0) {
            return false;
        }
    }
    return true;
}

double HostResult::UnloadMs(size_t run) const {
    const std::string& line = unloads.at(run);
    return std::stod(line.substr(line.find(" ms=") + 4));
}

HostResult SplitHostOutput(const ProcessResult& run) {
    HostResult result;
    result.exitCode = run.exitCode;
    for (const std::string& line : SplitLines(run.output)) {
        if (line.rfind("held call=", 0) == 0) {
            result.heldMs.push_back(std::stod(line.substr(line.find(" ms=") + 4)));
        } else if (line.rfind("unloaded ms=", 0) == 0 || line.rfind("unload timed out", 0) == 0) {
            result.unloads.push_back(line);
        } else {
            result.output += line + "\n";
        }
    }
    return result;
}

HostResult RunHost(const std::vector<std::string>& calls, const HostOptions& options) {
    std::wstring line = L"\"" + HostPath().wstring() + L"\"";
    if (options.oemFileApis) {
        line += L" --oem";
    }
    for (const auto& [name, value] : options.environment) {
        line += L" --env \"" + std::wstring(name.begin(), name.end()) + L"=" + value + L"\"";
    }
    if (!options.userRegistry.empty()) {
        line += L" --user-registry \"" + options.userRegistry + L"\"";
    }
    if (!options.machineRegistry.empty()) {
        line += L" --machine-registry \"" + options.machineRegistry + L"\"";
    }
    if (options.reportProcess) {
        line += L" --report-process";
    }
    if (options.exitAfterMs) {
        line += L" --exit-after-ms " + std::to_wstring(*options.exitAfterMs);
    }
    if (!options.failImport.empty()) {
        line +=
            L" --fail-import " + std::wstring(options.failImport.begin(), options.failImport.end());
    }
    if (options.stayMs) {
        line += L" --stay-ms " + std::to_wstring(*options.stayMs);
    }
    line += L" \"" + PluginPath().wstring() + L"\"";
    for (const std::string& call : calls) {
        line += L" " + std::wstring(call.begin(), call.end());
    }
    return SplitHostOutput(RunProcess(line, options.currentFolder));
}

ServingHost::ServingHost() {
    PROCESS_INFORMATION process{};
    HANDLE readEnd = nullptr;
    if (!StartCapturingOutput(L"\"" + HostPath().wstring() + L"\" --serve", {}, process, readEnd)) {
        return;
    }
    CloseHandle(process.hThread);
    process_ = process.hProcess;
    threadId_ = process.dwThreadId;
    // It says so once its classes are registered; until then no client would reach it.
    std::string said;
    char c = 0;
    DWORD got = 0;
    while (said.find('\n') == std::string::npos && ReadFile(readEnd, &c, 1, &got, nullptr) &&
           got == 1) {
        said += c;
    }
    CloseHandle(readEnd);
    if (said != "serving\n") {
        ADD_FAILURE() << "the serving host did not start serving: " << said;
    }
}

ServingHost::~ServingHost() {
    if (process_ == nullptr) {
        return;
    }
    // Ended through its message loop, so that it revokes its classes: one killed outright stays
    // registered with the system's RPC service and breaks every later activation there.
    for (int tries = 0; tries < 100 && !PostThreadMessageW(threadId_, WM_QUIT, 0, 0); ++tries) {
        Sleep(10);
    }
    if (WaitForSingleObject(process_, 20000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the serving host did not stop";
        TerminateProcess(process_, 1);
    }
    CloseHandle(process_);
}

fs::path ToWide(const std::string& ansi) {
    std::wstring wide(ansi.size(), L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                      &wide[0], static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(n > 0 ? n : 0));
    return fs::path(wide);
}

std::string DoubleBackslashes(const std::string& text) {
    std::string doubled;
    for (char c : text) {
        doubled += c;
        if (c == '\\') {
            doubled += c;
        }
    }
    return doubled;
}

std::string EscapeForJson(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '\\':
                escaped += "\\\\";
                break;
            case '"':
                escaped += "\\\"";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += c;
                break;
        }
    }
    return escaped;
}

const char kRectsEmptied[] =
    "64-71:0000000000000000,76-83:0000000000000000,116-123:0000000000000000";

std::string StartSelectorAnswered(int call) {
    return "call " + std::to_string(call) + " selector=3 result=0 changed=" + kRectsEmptied +
           " data=same";
}

std::string ExpectedExportCommand(const std::string& runnerPath) {
    return "\"\"" + SystemPowerShell().string() + "\" -nop -noni -ep bypass -file \"" + runnerPath +
           "\" >NUL 2>&1\"";
}

std::string ExpectedStartCommand(const std::string& exe) {
    return "start \"\" \"" + exe + "\" --kx-from-photoshop >NUL 2>&1";
}

// The versioned names newest first, the unversioned one last.
const char* const kEveryKnownProgId =
    "'Photoshop.Application.220','Photoshop.Application.210','Photoshop.Application.200',"
    "'Photoshop.Application.190','Photoshop.Application.180','Photoshop.Application.170',"
    "'Photoshop.Application.160','Photoshop.Application.150','Photoshop.Application.140',"
    "'Photoshop.Application.130','Photoshop.Application'";

std::string ExpectedRunnerScript(const std::string& escapedJsxPath, const char* quotedProgIds) {
    return "$ErrorActionPreference = 'Stop'\n"
           "$jsxPath = '" +
           escapedJsxPath +
           "'\n"
           "$progIds = @(" +
           std::string(quotedProgIds == nullptr ? kEveryKnownProgId : quotedProgIds) +
           ")\n"
           "$code = 2\n"
           "if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') {\n"
           "  $code = 6\n"
           "} else {\n"
           "  $clock = [System.Diagnostics.Stopwatch]::StartNew()\n"
           "  foreach ($id in $progIds) {\n"
           "    $ps = $null\n"
           "    $pause = 250\n"
           "    while ($true) {\n"
           "      try {\n"
           "        if ($null -eq $ps) { $ps = New-Object -ComObject $id }\n"
           "        $value = $ps.DoJavaScriptFile($jsxPath, $null, 1)\n"
           "        if ($value -eq 'ERR_NO_DOC') { $code = 4 } else { $code = 0 }\n"
           "        break\n"
           "      } catch {\n"
           "        $busy = $false\n"
           "        $e = $_.Exception\n"
           "        while ($null -ne $e) {\n"
           "          if ($e.HResult -eq -2147418111 -or $e.HResult -eq -2147417846) { $busy = "
           "$true }\n"
           "          $e = $e.InnerException\n"
           "        }\n"
           "        if ($busy -and $clock.ElapsedMilliseconds + $pause -lt 60000) {\n"
           "          Start-Sleep -Milliseconds $pause\n"
           "          if ($pause -lt 2000) { $pause = $pause * 2 }\n"
           "        } elseif ($busy) {\n"
           "          $code = 3\n"
           "          break\n"
           "        } elseif ($null -ne $ps) {\n"
           "          $code = 5\n"
           "          break\n"
           "        } else {\n"
           "          break\n"
           "        }\n"
           "      }\n"
           "    }\n"
           "    if ($code -ne 2) { break }\n"
           "  }\n"
           "}\n"
           "if (Test-Path -LiteralPath $jsxPath) {\n"
           "  Remove-Item -LiteralPath $jsxPath -Force -ErrorAction SilentlyContinue\n"
           "}\n"
           "exit $code\n";
}

std::string ExpectedExportScript(const std::string& escapedTarget) {
    return "if (app.documents.length === 0) { \"ERR_NO_DOC\"; } else { var _f = new File(\"" +
           escapedTarget +
           "\"); var _d = app.activeDocument; var _dialogs = app.displayDialogs; var _dup = null; "
           "app.displayDialogs = DialogModes.NO; try { _dup = _d.duplicate(\"KX_Tolvane export\", "
           "true); _dup.flatten(); "
           "if (_dup.bitsPerChannel == BitsPerChannelType.THIRTYTWO) { "
           "_dup.bitsPerChannel = BitsPerChannelType.SIXTEEN; } var _m = _dup.mode; "
           "if (_m == DocumentMode.CMYK || _m == DocumentMode.LAB || "
           "_m == DocumentMode.MULTICHANNEL || _m == DocumentMode.DUOTONE) { "
           "try { _dup.changeMode(ChangeMode.RGB); } catch (_e) { "
           "_dup.changeMode(ChangeMode.GRAYSCALE); } } var _opt = new PNGSaveOptions(); "
           "_dup.saveAs(_f, _opt, true, Extension.LOWERCASE); } finally { "
           "app.displayDialogs = _dialogs; if (_dup !== null) { "
           "_dup.close(SaveOptions.DONOTSAVECHANGES); } app.activeDocument = _d; } _f.fsName; }";
}

std::vector<std::string> ExpectedHandOverTrace(const std::string& home, const std::string& source,
                                               const char* exported, const char* contextExists,
                                               const std::string& launchOutcome) {
    return {"PluginMain selector=3 HOME=" + home,
            "PreparePhotoshopBridgeContext source=" + source,
            std::string("ExportActivePhotoshopDocumentToPng result=") + exported,
            std::string("launch_context_exists=") + contextExists,
            "LaunchKXTolvaneApp begin",
            launchOutcome};
}

std::vector<std::string> ExpectedHandOverTrace(const std::string& home, const std::string& source,
                                               const char* exported, const char* contextExists,
                                               const std::string& launchOutcome,
                                               const HandOverCauses& causes) {
    std::vector<std::string> lines = {"PluginMain selector=3 HOME=" + home,
                                      "PreparePhotoshopBridgeContext source=" + source};
    auto add = [&lines](const std::vector<std::string>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
    };
    add(causes.beforeExportResult);
    lines.push_back(std::string("ExportActivePhotoshopDocumentToPng result=") + exported);
    add(causes.beforeContextExists);
    lines.push_back(std::string("launch_context_exists=") + contextExists);
    lines.push_back("LaunchKXTolvaneApp begin");
    add(causes.beforeLaunchOutcome);
    lines.push_back(launchOutcome);
    return lines;
}

std::string LaunchSucceeded(const std::string& exe) {
    return "Launch preferred success: " + ExpectedStartCommand(exe);
}

fs::path RecordingComSpecPath() {
    return BinDir() / "standin-comspec" / "cmd.exe";
}

std::string MakeFolder(const TempDir& root, const std::string& name) {
    const fs::path folder = root.path() / name;
    fs::create_directories(folder);
    return folder.string();
}

void InstallCompanion(const fs::path& exe) {
    fs::create_directories(exe.parent_path());
    fs::copy_file(BinDir() / "standin-companion" / "KX_Tolvane.exe", exe,
                  fs::copy_options::overwrite_existing);
}

bool WaitForCompanion(const fs::path& state, int n) {
    const fs::path done = state / ("companion_" + std::to_string(n) + ".done");
    for (int waited = 0; waited < 20000; waited += 50) {
        if (fs::exists(done)) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

int CompanionStarts(const fs::path& state) {
    Sleep(300);
    int n = 0;
    while (fs::exists(state / ("companion_" + std::to_string(n + 1) + ".args"))) {
        ++n;
    }
    return n;
}

std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::wstring> WideEntryNames(const fs::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().wstring());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> EntryNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const std::wstring& name : WideEntryNames(folder)) {
        names.push_back(fs::path(name).string());
    }
    return names;
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> ReadLines(const fs::path& path) {
    return SplitLines(ReadFileBytes(path));
}

std::vector<std::string> TraceMessages(const fs::path& log) {
    static const std::regex stamped("^(-?(0|[1-9][0-9]*)) (.*)$");
    std::vector<std::string> messages;
    for (const std::string& line : ReadLines(log)) {
        std::smatch match;
        if (!std::regex_match(line, match, stamped)) {
            ADD_FAILURE() << "trace line without a time stamp: " << line;
            continue;
        }
        messages.push_back(match[3]);
    }
    return messages;
}

}  // namespace kxtest
