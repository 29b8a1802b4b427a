// The name of the lock that lets one hand-over at a time work in a bridge folder, written out
// from its rule for the tests that hold, inspect or make that lock themselves.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <string>

namespace kxtest {

// FNV-1a over the UTF-16 units of the folder's long path in upper case, in the session's
// namespace.
inline std::wstring HandOverLockName(const std::filesystem::path& folder) {
    wchar_t longForm[MAX_PATH * 4];
    const DWORD length = GetLongPathNameW(folder.c_str(), longForm, MAX_PATH * 4);
    EXPECT_GT(length, 0u);
    std::wstring text(longForm, length);
    for (wchar_t& unit : text) {
        unit = static_cast<wchar_t>(std::towupper(unit));
    }
    std::uint64_t hash = 14695981039346656037ULL;
    for (wchar_t unit : text) {
        hash = (hash ^ static_cast<std::uint16_t>(unit)) * 1099511628211ULL;
    }
    wchar_t digits[17];
    swprintf(digits, 17, L"%016llX", static_cast<unsigned long long>(hash));
    return std::wstring(L"Local\\KX_Tolvane.handover.") + digits;
}

}  // namespace kxtest
