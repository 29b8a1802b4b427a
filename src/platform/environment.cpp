#include "environment.h"

#include <windows.h>

#include "code_page.h"
#include "windows_error.h"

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

// Exactly, else through short names; a value neither can spell is refused, never substituted.
std::string SpellInFileApiCodePage(const char* name, const std::wstring& wide) {
    if (std::optional<std::string> exact = NarrowFileApiTextExactly(wide)) {
        return *exact;
    }
    if (std::optional<std::string> shortened = SpellThroughShortNames(wide)) {
        return *shortened;
    }
    ThrowWindowsError(ERROR_NO_UNICODE_TRANSLATION,
                      std::string(name) + " cannot be spelled in the file-API code page");
}

template <typename Char>
bool IsAbsolutePathText(const std::basic_string<Char>& path) {
    const auto separator = [](Char c) { return c == Char('\\') || c == Char('/'); };
    const auto letter = [](Char c) {
        return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z'));
    };
    if (path.size() < 3) {
        return false;
    }
    const bool drive = letter(path[0]) && path[1] == Char(':') && separator(path[2]);
    const bool unc = separator(path[0]) && separator(path[1]) && !separator(path[2]);
    return drive || unc;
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
    return SpellInFileApiCodePage(name, *wide);
}

bool IsAbsolutePath(const std::wstring& path) {
    return IsAbsolutePathText(path);
}

bool IsAbsolutePath(const std::string& path) {
    return IsAbsolutePathText(path);
}

std::optional<std::string> GetPresentAbsolutePathValue(const char* name) {
    const std::optional<std::wstring> wide = GetPresentWideEnvironmentValue(name);
    // Judged before any spelling: a relative value is not there, whatever its characters.
    if (!wide || !IsAbsolutePath(*wide)) {
        return std::nullopt;
    }
    return SpellInFileApiCodePage(name, *wide);
}
