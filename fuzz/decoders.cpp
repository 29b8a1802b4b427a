#include "decoders.h"

#include <cstdio>
#include <cstdlib>

namespace kxfuzz {

void Finding(const char* what) {
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::abort();
}

bool ReadJsonString(const std::string& text, size_t& at, std::string& value) {
    value.clear();
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"') {
            return true;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (at >= text.size()) {
            return false;
        }
        switch (text[at++]) {
            case '"':
                value += '"';
                break;
            case '\\':
                value += '\\';
                break;
            case '/':
                value += '/';
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'n':
                value += '\n';
                break;
            case 'r':
                value += '\r';
                break;
            case 't':
                value += '\t';
                break;
            case 'u': {
                // Only code points below 0x100 can stand for one byte of the path.
                if (at + 4 > text.size()) {
                    return false;
                }
                const unsigned long code = std::strtoul(text.substr(at, 4).c_str(), nullptr, 16);
                if (code > 0xFF) {
                    return false;
                }
                value += static_cast<char>(code);
                at += 4;
                break;
            }
            default:
                return false;  // no other escape exists in JSON
        }
    }
    return false;
}

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly `digits` hexadecimal digits at text[at]; fewer is a syntax error.
bool ReadHex(const std::string& text, size_t& at, int digits, char16_t& unit) {
    unsigned value = 0;
    for (int k = 0; k < digits; ++k) {
        const int digit = at < text.size() ? HexValue(text[at]) : -1;
        if (digit < 0) {
            return false;
        }
        value = value * 16 + static_cast<unsigned>(digit);
        ++at;
    }
    unit = static_cast<char16_t>(value);
    return true;
}

}  // namespace

bool ReadJsString(const std::string& text, size_t& at, std::u16string& value) {
    value.clear();
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at++]);
        if (c == '"') {
            return true;
        }
        if (c == '\n' || c == '\r') {
            return false;
        }
        if (c != '\\') {
            value += static_cast<char16_t>(c);
            continue;
        }
        if (at >= text.size()) {
            return false;
        }
        const unsigned char e = static_cast<unsigned char>(text[at++]);
        char16_t unit = 0;
        switch (e) {
            case 'b':
                value += u'\b';
                break;
            case 'f':
                value += u'\f';
                break;
            case 'n':
                value += u'\n';
                break;
            case 'r':
                value += u'\r';
                break;
            case 't':
                value += u'\t';
                break;
            case 'v':
                value += u'\v';
                break;
            case '\r':
                if (at < text.size() && text[at] == '\n') {
                    ++at;
                }
                break;  // line continuation
            case '\n':
                break;
            case 'u':
                if (!ReadHex(text, at, 4, unit)) {
                    return false;
                }
                value += unit;
                break;
            case 'x':
                if (!ReadHex(text, at, 2, unit)) {
                    return false;
                }
                value += unit;
                break;
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9':
                // Octal escapes: never produced for a path; treat as not understood.
                return false;
            default:
                value += static_cast<char16_t>(e);  // any other character stands for itself
                break;
        }
    }
    return false;
}

namespace {

std::uint32_t Cp1252High(unsigned char byte) {
    // Only the bytes that matter for quoting need their real code points here.
    switch (byte) {
        case 0x82:
            return 0x201A;
        case 0x91:
            return 0x2018;
        case 0x92:
            return 0x2019;
        case 0x93:
            return 0x201C;
        case 0x94:
            return 0x201D;
        default:
            return 0xF000 + byte;  // a private stand-in, distinct for each byte
    }
}

bool Is932Lead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
bool Is932Trail(unsigned char b) {
    return b >= 0x40 && b <= 0xFC && b != 0x7F;
}

}  // namespace

std::vector<std::uint32_t> Decode(const std::string& bytes, CodePage codePage) {
    std::vector<std::uint32_t> out;
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        switch (codePage) {
            case CodePage::k1252:
                out.push_back(Cp1252High(b));
                ++i;
                break;
            case CodePage::k932: {
                const unsigned char t =
                    i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0;
                if (Is932Lead(b) && Is932Trail(t)) {
                    const unsigned pair = (b << 8) | t;
                    // Only U+2018 and U+2019 matter here; every other pair is itself.
                    out.push_back(pair == 0x8165   ? 0x2018
                                  : pair == 0x8166 ? 0x2019
                                                   : 0x100000 + pair);
                    i += 2;
                } else {
                    out.push_back(
                        0xFFFD);  // a lone or invalid lead byte; the next byte is read anew
                    ++i;
                }
                break;
            }
            case CodePage::kUtf8: {
                int length = b >= 0xF0 && b <= 0xF4  ? 4
                             : b >= 0xE0             ? 3
                             : b >= 0xC2 && b < 0xE0 ? 2
                                                     : 0;
                std::uint32_t code = length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
                bool ok = length > 0 && i + length <= bytes.size();
                for (int k = 1; ok && k < length; ++k) {
                    const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
                    ok = (c & 0xC0) == 0x80;
                    code = (code << 6) | (c & 0x3F);
                }
                if (ok && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000))) {
                    ok = false;  // overlong
                }
                if (!ok) {
                    out.push_back(0xFFFD);
                    ++i;
                } else {
                    out.push_back(code);
                    i += static_cast<size_t>(length);
                }
                break;
            }
        }
    }
    return out;
}

namespace {

bool IsPowerShellQuote(std::uint32_t c) {
    return c == '\'' || (c >= 0x2018 && c <= 0x201B);
}

}  // namespace

bool ReadPowerShellLiteral(const std::vector<std::uint32_t>& text, size_t& at,
                           std::vector<std::uint32_t>& value) {
    value.clear();
    while (at < text.size()) {
        const std::uint32_t c = text[at++];
        if (IsPowerShellQuote(c)) {
            if (at < text.size() && IsPowerShellQuote(text[at])) {
                value.push_back(text[at++]);
                continue;
            }
            return true;
        }
        value.push_back(c);
    }
    return false;
}

}  // namespace kxfuzz
