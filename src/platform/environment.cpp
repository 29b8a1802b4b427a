#include "environment.h"

#include <windows.h>

#include <system_error>

#include "code_page.h"

namespace {

std::optional<std::wstring> ShortPath(const std::wstring& existing) {
    const DWORD needed = GetShortPathNameW(existing.c_str(), nullptr, 0);
    if (needed == 0) {
        return std::nullopt;
    }
    std::wstring shortPath(needed, L'\0');
    const DWORD length = GetShortPathNameW(existing.c_str(), &shortPath[0], needed);
    if (length == 0 || length >= needed) {
        return std::nullopt;
    }
    shortPath.resize(length);
    return shortPath;
}

// The parts of the path that do not exist yet (the plug-in's own folders below APPDATA, say)
// have no short name; they are kept as they stand behind the short form of the rest.
std::optional<std::string> SpellThroughShortNames(const std::wstring& path) {
    std::wstring existing = path;
    std::wstring missing;
    while (GetFileAttributesW(existing.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const size_t cut = existing.find_last_of(L"\\/");
        if (cut == std::wstring::npos || cut == 0) {
            return std::nullopt;
        }
        missing = existing.substr(cut) + missing;
        existing.erase(cut);
    }
    const std::optional<std::wstring> shortened = ShortPath(existing);
    if (!shortened) {
        return std::nullopt;
    }
    return NarrowFileApiTextExactly(*shortened + missing);
}

}  // namespace

std::optional<std::wstring> GetPresentWideEnvironmentValue(const char* name) {
    const std::wstring wideName(name, name + std::char_traits<char>::length(name));  // ASCII
    std::wstring value(64, L'\0');
    for (;;) {
        const DWORD length =
            GetEnvironmentVariableW(wideName.c_str(), &value[0], static_cast<DWORD>(value.size()));
        if (length == 0) {
            // Set but empty reads as 0 too, and counts as not present all the same.
            return std::nullopt;
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.assign(length, L'\0');  // the size asked for, terminator included
    }
}

std::optional<std::string> GetPresentEnvironmentValue(const char* name) {
    const std::optional<std::wstring> wide = GetPresentWideEnvironmentValue(name);
    if (!wide) {
        return std::nullopt;
    }
    if (std::optional<std::string> exact = NarrowFileApiTextExactly(*wide)) {
        return exact;
    }
    if (std::optional<std::string> shortened = SpellThroughShortNames(*wide)) {
        return shortened;
    }
    throw std::system_error(static_cast<int>(ERROR_NO_UNICODE_TRANSLATION), std::system_category(),
                            std::string(name) + " cannot be spelled in the file-API code page");
}
