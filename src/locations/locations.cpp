#include "locations.h"

#include <windows.h>

#include <locale.h>
#include <string.h>
#include <cstdlib>
#include <fstream>
#include <system_error>

namespace {

const char kProductFolder[] = "KX_Tolvane";
const char kBridgeFolder[] = "ps_bridge";
const char kLaunchContextName[] = "launch_context.json";
const char kLastResortHome[] = "C:\\";

// The code page the C runtime's narrow file functions would use: UTF-8 under a UTF-8 locale,
// else whichever of ANSI and OEM the process's file APIs are switched to.
UINT FileApiCodePage() {
    if (___lc_codepage_func() == CP_UTF8) {
        return CP_UTF8;
    }
    return AreFileApisANSI() ? GetACP() : GetOEMCP();
}

[[noreturn]] void ThrowConversionError(DWORD error, const char* what) {
    throw std::system_error(static_cast<int>(error), std::system_category(), what);
}

bool WriteFileContent(const std::string& path, const std::string& bytes, std::ios::openmode mode) {
    // The stream opens by the wide path, so the narrow text goes through the file-API code
    // page once, here, and not through the C runtime's own conversion.
    std::ofstream file(ToFileApiPath(path), mode | std::ios::out | std::ios::binary);
    if (!file) {
        return false;
    }
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return true;
}

// Names the command processor expands though they are in no environment.
const char* const kCommandProcessorDynamicVariables[] = {
    "CD",         "DATE",          "TIME",       "RANDOM",
    "ERRORLEVEL", "CMDEXTVERSION", "CMDCMDLINE", "HIGHESTNUMANODENUMBER"};

bool IsCommandProcessorVariable(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (const char* dynamic : kCommandProcessorDynamicVariables) {
        if (_stricmp(name.c_str(), dynamic) == 0) {
            return true;
        }
    }
    // The command processor sees the process environment block, not the C runtime's copy.
    SetLastError(ERROR_SUCCESS);
    char probe[1];
    return GetEnvironmentVariableA(name.c_str(), probe, 0) > 0 ||
           GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace

bool IsLiteralForCommandProcessor(const std::string& text) {
    if (text.find_first_of("\"\r\n") != std::string::npos) {
        return false;
    }
    // The command processor scans from left to right: at each % it looks for the next one, and
    // when the name between does not resolve it keeps the first % as text and scans on from
    // the second, which may open a reference of its own.
    for (size_t open = text.find('%'); open != std::string::npos; open = text.find('%', open + 1)) {
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos) {
            break;
        }
        const std::string reference = text.substr(open + 1, close - open - 1);
        if (IsCommandProcessorVariable(reference.substr(0, reference.find(':')))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> SpellInFileApiCodePage(wchar_t character) {
    const UINT codePage = FileApiCodePage();
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    char bytes[8];
    const int length = WideCharToMultiByte(codePage, flags, &character, 1, bytes, sizeof bytes,
                                           nullptr, codePage == CP_UTF8 ? nullptr : &usedDefault);
    if (length <= 0 || usedDefault) {
        return std::nullopt;
    }
    return std::string(bytes, static_cast<size_t>(length));
}

std::array<bool, 256> FileApiLeadBytes() {
    std::array<bool, 256> lead{};
    const UINT codePage = FileApiCodePage();
    if (codePage != CP_UTF8) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            lead[byte] = IsDBCSLeadByteEx(codePage, static_cast<BYTE>(byte)) != FALSE;
        }
    }
    return lead;
}

std::filesystem::path ToFileApiPath(const std::string& narrow) {
    if (narrow.empty()) {
        return std::filesystem::path();
    }
    const UINT codePage = FileApiCodePage();
    const int length = static_cast<int>(narrow.size());
    const int needed =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow.data(), length, nullptr, 0);
    if (needed <= 0) {
        ThrowConversionError(GetLastError(), "narrow path to wide");
    }
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow.data(), length, &wide[0], needed);
    return std::filesystem::path(wide);
}

std::string FromFileApiPath(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) {
        return std::string();
    }
    const UINT codePage = FileApiCodePage();
    const int length = static_cast<int>(wide.size());
    // UTF-8 accepts no best-fit flag and reports no default character; it refuses lone
    // surrogates instead. Every other code page must say when it would substitute.
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const int needed = WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0,
                                           nullptr, usedDefaultOut);
    if (needed <= 0) {
        ThrowConversionError(GetLastError(), "wide path to narrow");
    }
    if (usedDefault) {
        ThrowConversionError(ERROR_NO_UNICODE_TRANSLATION, "wide path to narrow");
    }
    std::string narrow(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(codePage, flags, wide.data(), length, &narrow[0], needed, nullptr, nullptr);
    return narrow;
}

std::optional<std::string> GetPresentEnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

std::string JoinPath(const std::string& base, const std::string& relative) {
    return FromFileApiPath(ToFileApiPath(base) / ToFileApiPath(relative));
}

std::string GetHomeDirectory() {
    if (auto profile = GetPresentEnvironmentValue("USERPROFILE")) {
        return *profile;
    }
    auto drive = GetPresentEnvironmentValue("HOMEDRIVE");
    auto path = GetPresentEnvironmentValue("HOMEPATH");
    if (drive && path) {
        return *drive + *path;
    }
    return kLastResortHome;
}

std::string GetBridgeDirectory() {
    auto appData = GetPresentEnvironmentValue("APPDATA");
    const std::string data = appData ? *appData : GetHomeDirectory();
    const std::string bridge = JoinPath(JoinPath(data, kProductFolder), kBridgeFolder);
    std::error_code ignored;
    std::filesystem::create_directories(ToFileApiPath(bridge), ignored);
    return bridge;
}

std::string GetLaunchContextPath() {
    return JoinPath(GetBridgeDirectory(), kLaunchContextName);
}

bool EntryExists(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(ToFileApiPath(path), ec);
    return !ec && std::filesystem::exists(status);
}

bool ReplaceFileContent(const std::string& path, const std::string& bytes) {
    return WriteFileContent(path, bytes, std::ios::trunc);
}

bool AppendFileContent(const std::string& path, const std::string& bytes) {
    return WriteFileContent(path, bytes, std::ios::app);
}

void RemoveFileQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(ToFileApiPath(path), ignored);
}
