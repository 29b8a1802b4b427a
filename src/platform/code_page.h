// The one code page in which the plug-in's narrow text meets the file system, and the
// conversions through it. The rule: UTF-8 under a UTF-8 C-runtime locale, else the ANSI code
// page while the process's file APIs are in ANSI mode, else the OEM code page. A conversion
// never substitutes: text the code page cannot spell exactly is an error.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

// Narrow text to wide and back in the file-API code page. Both throw std::system_error on
// bytes that are invalid there or a character the code page cannot hold.
std::wstring WidenFileApiText(const std::string& narrow);
std::filesystem::path ToFileApiPath(const std::string& narrow);
std::string FromFileApiPath(const std::filesystem::path& path);

// The wide text in the file-API code page, or nothing when it cannot be spelled exactly there.
std::optional<std::string> NarrowFileApiTextExactly(const std::wstring& wide);

enum class CodePage {
    kFileApi,  // the rule above
    kAnsi,     // the system's ANSI code page, in which Windows PowerShell reads a script
               // that has no byte-order mark
};

// The bytes that spell the character in the code page, when it can hold it.
std::optional<std::string> SpellCharacter(wchar_t character, CodePage codePage);

// Which bytes begin a two-byte character in the code page (none for UTF-8, where no
// continuation byte can be taken for the start of a character).
std::array<bool, 256> LeadBytes(CodePage codePage);
