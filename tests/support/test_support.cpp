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

void EnvOverride::SetRawBytes(const std::string& name, const std::string& bytes) {
    Set(name, "placeholder");
    // Never freed: the C runtime may hand the pointer out until the process ends.
    const std::string entry = name + "=" + bytes;
    char* raw = new char[entry.size() + 1];
    std::memcpy(raw, entry.c_str(), entry.size() + 1);
    for (char** slot = _environ; *slot != nullptr; ++slot) {
        if (std::strncmp(*slot, raw, name.size() + 1) == 0) {
            *slot = raw;
            return;
        }
    }
    ADD_FAILURE() << "no environment slot for " << name;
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
    for (const char* name :
         {"KX_STANDIN_PROGIDS", "KX_STANDIN_DOCUMENT", "KX_STANDIN_JS_FAILS", "KX_STANDIN_EXIT"}) {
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
    std::string path = (BinDir() / "standin-powershell").string() + ";";
    if (!extraFolder.empty()) {
        path += extraFolder + ";";
    }
    env_.Set("PATH", path + originalPath_);
}

std::string IsolatedEnvironment::appData() const {
    return (root_.path() / "appdata").string();
}

std::string IsolatedEnvironment::bridgeDir() const {
    return appData() + "\\KX_Tolvane\\ps_bridge";
}

ProcessResult RunProcess(const std::wstring& commandLine) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    ProcessResult result;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe failed";
        return result;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::wstring mutableLine = commandLine;
    const BOOL started = CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);
    if (!started) {
        ADD_FAILURE() << "cannot start process, error " << GetLastError();
        CloseHandle(readEnd);
        return result;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        result.output.append(buffer, got);
    }
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

ProcessResult RunHost(const std::vector<std::string>& calls, const HostOptions& options) {
    std::wstring line = L"\"" + HostPath().wstring() + L"\"";
    if (options.oemFileApis) {
        line += L" --oem";
    }
    for (const auto& [name, bytes] : options.rawEnvironment) {
        line += L" --raw-env " + std::wstring(name.begin(), name.end()) + L"=";
        for (unsigned char byte : bytes) {
            const wchar_t digits[] = L"0123456789ABCDEF";
            line += digits[byte >> 4];
            line += digits[byte & 0xF];
        }
    }
    line += L" \"" + PluginPath().wstring() + L"\"";
    for (const std::string& call : calls) {
        line += L" " + std::wstring(call.begin(), call.end());
    }
    return RunProcess(line);
}

fs::path ToWide(const std::string& ansi) {
    std::wstring wide(ansi.size(), L'\0');
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                      &wide[0], static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(n > 0 ? n : 0));
    return fs::path(wide);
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

std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::vector<std::string> EntryNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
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
