#include "locations.h"

#include <windows.h>

#include <locale.h>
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
    return AreFileApisANSI() ? CP_ACP : CP_OEMCP;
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

}  // namespace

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
