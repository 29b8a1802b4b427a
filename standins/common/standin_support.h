// Small helpers the stand-in programs share: environment, text and whole-file access. The
// stand-ins speak UTF-16 with Windows and write their records as UTF-8.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace standin {

// The variable's value, or empty text when it is not set.
inline std::wstring Env(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

inline std::string ToUtf8(const std::wstring& wide) {
    if (wide.empty()) {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr,
                        nullptr);
    return out;
}

inline bool ReadBytes(const std::wstring& path, std::string& bytes) {
    std::ifstream in(path.c_str(), std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    bytes = content.str();
    return true;
}

// Reads the file as .NET's FileStream does by default, sharing reading only (FileShare.Read):
// it fails with a sharing violation while anyone holds the file with write or delete access.
// Windows PowerShell reads a -File script so; the host's own reader is taken to be no less
// strict. `error` gets the failed call's code.
inline bool ReadBytesSharingReadOnly(const std::wstring& path, std::string& bytes, DWORD& error) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    bytes.clear();
    char buffer[65536];
    DWORD read = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr) != FALSE) && read > 0) {
        bytes.append(buffer, read);
    }
    error = ok ? ERROR_SUCCESS : GetLastError();
    CloseHandle(file);
    return ok;
}

inline bool WriteBytes(const std::wstring& path, const std::string& bytes, bool append = false) {
    std::ofstream out(path.c_str(), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    if (!out) {
        return false;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Text in the ANSI code page, as Windows PowerShell reads a script and the host a script's path.
inline std::wstring FromAnsi(const std::string& bytes) {
    if (bytes.empty()) {
        return std::wstring();
    }
    const int n =
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), &out[0], n);
    return out;
}

// Text in UTF-8, or nothing when the bytes are not valid UTF-8.
inline bool FromUtf8(const std::string& bytes, std::wstring& wide) {
    wide.clear();
    if (bytes.empty()) {
        return true;
    }
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                      static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) {
        return false;
    }
    wide.assign(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                        &wide[0], n);
    return true;
}

// Appends a line to the record FILE in the folder KX_STANDIN_STATE names; nothing without it.
inline void Record(const wchar_t* file, const std::string& line) {
    const std::wstring state = Env(L"KX_STANDIN_STATE");
    if (!state.empty()) {
        WriteBytes(state + L"\\" + file, line + "\n", true);
    }
}

// Keeps a copy in that folder under the first free name PREFIX_N.EXT.
inline void RecordCopy(const wchar_t* prefix, const wchar_t* extension, const std::string& bytes) {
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

}  // namespace standin
