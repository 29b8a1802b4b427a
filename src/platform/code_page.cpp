#include "code_page.h"

#include <windows.h>

#include <locale.h>

#include "windows_error.h"

namespace {

UINT FileApiCodePage() {
    if (___lc_codepage_func() == CP_UTF8) {
        return CP_UTF8;
    }
    return AreFileApisANSI() ? GetACP() : GetOEMCP();
}

UINT Resolve(CodePage codePage) {
    return codePage == CodePage::kAnsi ? GetACP() : FileApiCodePage();
}

[[noreturn]] void ThrowConversionError(DWORD error, const char* what) {
    ThrowWindowsError(error, what);
}

// UTF-8 accepts no best-fit flag and reports no default character; it refuses lone
// surrogates instead. Every other code page must say when it would substitute.
DWORD NarrowExactly(UINT codePage, const std::wstring& wide, std::string& narrow) {
    narrow.clear();
    if (wide.empty()) {
        return ERROR_SUCCESS;
    }
    const int length = static_cast<int>(wide.size());
    const DWORD flags = codePage == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const int needed = WideCharToMultiByte(codePage, flags, wide.data(), length, nullptr, 0,
                                           nullptr, usedDefaultOut);
    if (needed <= 0) {
        return GetLastError();
    }
    if (usedDefault) {
        return ERROR_NO_UNICODE_TRANSLATION;
    }
    narrow.assign(static_cast<size_t>(needed), '\0');
    if (WideCharToMultiByte(codePage, flags, wide.data(), length, &narrow[0], needed, nullptr,
                            nullptr) != needed) {
        const DWORD error = GetLastError();
        narrow.clear();
        return error;
    }
    return ERROR_SUCCESS;
}

}  // namespace

std::wstring WidenFileApiText(const std::string& narrow) {
    if (narrow.empty()) {
        return std::wstring();
    }
    const UINT codePage = FileApiCodePage();
    const int length = static_cast<int>(narrow.size());
    const int needed =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow.data(), length, nullptr, 0);
    if (needed <= 0) {
        ThrowConversionError(GetLastError(), "narrow path to wide");
    }
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, narrow.data(), length, &wide[0],
                            needed) != needed) {
        ThrowConversionError(GetLastError(), "narrow path to wide");
    }
    return wide;
}

std::filesystem::path ToFileApiPath(const std::string& narrow) {
    return std::filesystem::path(WidenFileApiText(narrow));
}

std::string FromFileApiPath(const std::filesystem::path& path) {
    std::string narrow;
    const DWORD error = NarrowExactly(FileApiCodePage(), path.native(), narrow);
    if (error != ERROR_SUCCESS) {
        ThrowConversionError(error, "wide path to narrow");
    }
    return narrow;
}

std::optional<std::string> NarrowFileApiTextExactly(const std::wstring& wide) {
    std::string narrow;
    if (NarrowExactly(FileApiCodePage(), wide, narrow) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return narrow;
}

std::optional<std::string> SpellCharacter(wchar_t character, CodePage codePage) {
    std::string bytes;
    if (NarrowExactly(Resolve(codePage), std::wstring(1, character), bytes) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return bytes;
}

std::array<bool, 256> LeadBytes(CodePage codePage) {
    std::array<bool, 256> lead{};
    const UINT resolved = Resolve(codePage);
    if (resolved != CP_UTF8) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            lead[byte] = IsDBCSLeadByteEx(resolved, static_cast<BYTE>(byte)) != FALSE;
        }
    }
    return lead;
}
