// Independent readers of the languages the plug-in writes, each written from that language's
// own rule for the literal, for checking what the builders produce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxfuzz {

// Fails the run loudly: libFuzzer keeps the input that got here.
[[noreturn]] void Finding(const char* what);

// JSON string body, read from text[at] (just past the opening quote) to the closing quote.
// Strict JSON forbids raw control characters in strings; the launch context passes them
// through (no file name holds one), so they are read as themselves. Bytes of 0x80 and above
// are the ANSI code page's and are read one byte a character. On success `at` is just past
// the closing quote.
bool ReadJsonString(const std::string& text, size_t& at, std::string& value);

// JavaScript string literal body after its opening double quote, by ECMAScript's rule: a line
// terminator (LF, CR) inside the literal is a syntax error; \uXXXX takes exactly four
// hexadecimal digits and \xXX two, each giving one UTF-16 code unit. The text's characters
// are its bytes, each one code unit.
bool ReadJsString(const std::string& text, size_t& at, std::u16string& value);

// A code page as PowerShell reads the script: the characters of the text, one code point each.
enum class CodePage { k1252, k932, kUtf8 };
std::vector<std::uint32_t> Decode(const std::string& bytes, CodePage codePage);

// PowerShell single-quoted literal after its opening quote, over decoded characters: the
// ASCII quote and U+2018 to U+201B all close it, and two of them in a row stand for one.
bool ReadPowerShellLiteral(const std::vector<std::uint32_t>& text, size_t& at,
                           std::vector<std::uint32_t>& value);

}  // namespace kxfuzz
