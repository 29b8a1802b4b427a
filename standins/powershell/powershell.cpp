// A stand-in for Windows PowerShell together with Photoshop's COM automation, for running the
// plug-in's runner script where neither exists.
//
// It accepts exactly the command line the plug-in uses,
//   powershell -w hidden -nop -noni -ep bypass -file SCRIPT
// reads SCRIPT the way Windows PowerShell reads a file without a byte-order mark (in the ANSI
// code page), takes the JSX path from its single-quoted literal by PowerShell's rule for such
// literals and the ProgID list from the script, and does what the script says: for each ProgID
// in order it asks a stand-in Photoshop for an object and has it run the JSX file, stopping at
// the first run that returns; then it removes the JSX file and exits with 0 or 2.
//
// The stand-in Photoshop runs the export script by reading its new File("...") literal by
// JavaScript's rule for string literals; with a document open it saves a real PNG there.
//
// Configured through the environment, so that a test can set it before the plug-in starts us:
//   KX_STANDIN_STATE     folder for the records below; nothing is recorded without it
//   KX_STANDIN_PROGIDS   comma-separated ProgIDs that yield an object, or "*" for all
//   KX_STANDIN_DOCUMENT  "1" when a document is open
//   KX_STANDIN_JS_FAILS  "1" when every DoJavaScriptFile call raises an error
//   KX_STANDIN_EXIT      "1" or "2" to end with that status after the run, "crash" to crash,
//                        "hang" to never return once it has read the script, as an automation
//                        call waiting on a dialog does; it starts a child that hangs too
// Records in KX_STANDIN_STATE (UTF-8 text):
//   powershell.log       a line per start: the arguments as received, separated by " | "
//   progids.log          a line per ProgID tried: "ID none", "ID error" or "ID ran"
//   photoshop.log        a line per script run: "saved PATH", "ERR_NO_DOC", "ran" (a script
//                        other than the export) or "error: WHY"
//   runner_N.ps1, ran_N.jsx  copies of each runner script received and each JSX file run
//   hung.log             a line per process that hangs: its process id
//   jobs.log             a line per start: "in a job" or "in no job", as IsProcessInJob tells
// Exit statuses of its own: 1 when the script does not parse (as PowerShell's), 64 for a
// command line it does not expect.

#include <windows.h>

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
using standin::ReadBytes;
using standin::ToUtf8;
using standin::WriteBytes;

std::wstring FromAnsi(const std::string& bytes) {
    if (bytes.empty()) {
        return std::wstring();
    }
    const int n =
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
    return out;
}

void Record(const wchar_t* file, const std::string& line) {
    const std::wstring state = Env(L"KX_STANDIN_STATE");
    if (!state.empty()) {
        WriteBytes(state + L"\\" + file, line + "\n", true);
    }
}

// Keeps a copy under the first free name PREFIX_N.EXT.
void RecordCopy(const wchar_t* prefix, const wchar_t* extension, const std::string& bytes) {
    const std::wstring state = Env(L"KX_STANDIN_STATE");
    if (state.empty()) {
        return;
    }
    for (int n = 1;; ++n) {
        const std::wstring path =
            state + L"\\" + prefix + L"_" + std::to_wstring(n) + L"." + extension;
        if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
            WriteBytes(path, bytes);
            return;
        }
    }
}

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

// --- The stand-in Photoshop -------------------------------------------------------------------

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void PutBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

void PutChunk(std::string& png, const char* type, const std::string& data) {
    PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    PutBigEndian(png, Crc32(typed));
}

// A 2x2 RGB image, stored uncompressed inside its zlib stream.
std::string MakePng() {
    std::string raw;
    const unsigned char pixels[2][6] = {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 255, 255}};
    for (const auto& row : pixels) {
        raw += '\0';  // no filter
        raw.append(reinterpret_cast<const char*>(row), sizeof row);
    }
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    std::string zlib = "\x78\x01";
    zlib += '\x01';  // final stored block
    zlib += static_cast<char>(raw.size() & 0xFF);
    zlib += static_cast<char>(raw.size() >> 8);
    zlib += static_cast<char>(~raw.size() & 0xFF);
    zlib += static_cast<char>((~raw.size() >> 8) & 0xFF);
    zlib += raw;
    PutBigEndian(zlib, (b << 16) | a);

    std::string header;
    PutBigEndian(header, 2);
    PutBigEndian(header, 2);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", "");
    return png;
}

// Reads the JavaScript string literal that starts at script[at] (a double quote).
bool ReadJsStringLiteral(const std::string& script, size_t at, std::string& value) {
    value.clear();
    for (size_t i = at + 1; i < script.size(); ++i) {
        const char c = script[i];
        if (c == '"') {
            return true;
        }
        if (c == '\n' || c == '\r') {
            return false;  // a line break ends no string literal: a syntax error
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i >= script.size()) {
            return false;
        }
        switch (script[i]) {
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'v':
                value += '\v';
                break;
            case '0':
                value += '\0';
                break;
            case '\n':
                break;  // line continuation
            default:
                value += script[i];
                break;  // \\ \" \' and every other character itself
        }
    }
    return false;
}

// Runs a JSX file as Photoshop's DoJavaScriptFile would; false means the call raises.
bool DoJavaScriptFile(const std::wstring& jsxPath) {
    std::string script;
    if (!ReadBytes(jsxPath, script)) {
        Record(L"photoshop.log", "error: cannot read the JSX file");
        return false;
    }
    RecordCopy(L"ran", L"jsx", script);
    if (Env(L"KX_STANDIN_JS_FAILS") == L"1") {
        Record(L"photoshop.log", "error: the script failed");
        return false;
    }
    // Any other script runs without an effect that can be seen from here.
    const size_t file = script.find("new File(\"");
    if (file == std::string::npos) {
        Record(L"photoshop.log", "ran");
        return true;
    }
    std::string target;
    if (!ReadJsStringLiteral(script, file + 9, target)) {
        Record(L"photoshop.log", "error: syntax error");
        return false;
    }
    if (Env(L"KX_STANDIN_DOCUMENT") != L"1") {
        Record(L"photoshop.log", "ERR_NO_DOC");
        return true;
    }
    const std::wstring wideTarget = FromAnsi(target);
    if (!WriteBytes(wideTarget, MakePng())) {
        Record(L"photoshop.log", "error: cannot save " + ToUtf8(wideTarget));
        return false;
    }
    Record(L"photoshop.log", "saved " + ToUtf8(wideTarget));
    return true;
}

bool ProgIdAnswers(const std::wstring& id) {
    const std::wstring answering = Env(L"KX_STANDIN_PROGIDS");
    if (answering == L"*") {
        return true;
    }
    std::wstringstream list(answering);
    std::wstring item;
    while (std::getline(list, item, L',')) {
        if (item == id) {
            return true;
        }
    }
    return false;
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

    bool ok = false;
    for (const std::wstring& id : script.progIds) {
        if (!ProgIdAnswers(id)) {
            Record(L"progids.log", ToUtf8(id) + " none");
            continue;
        }
        const bool ran = DoJavaScriptFile(script.jsxPath);
        Record(L"progids.log", ToUtf8(id) + (ran ? " ran" : " error"));
        if (ran) {
            ok = true;
            break;
        }
    }
    DeleteFileW(script.jsxPath.c_str());
    return Finish(ok ? 0 : 2);
}
