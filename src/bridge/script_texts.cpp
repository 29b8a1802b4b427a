#include <cstdint>
#include <string>

#include "script_texts.h"

namespace {

// Room for the input plus a few escapes, so that a typical path is built in one allocation.
constexpr size_t kEscapeHeadroom = 16;
constexpr unsigned char kLowestTrailByte = 0x40;

const char kExportScriptHead[] =
    "if (app.documents.length === 0) { \"ERR_NO_DOC\"; } else { var _f = new File(\"";
const char kExportScriptTail[] =
    "\"); var _d = app.activeDocument; var _dup = _d.duplicate(); _dup.flatten(); "
    "var _opt = new PNGSaveOptions(); _dup.saveAs(_f, _opt, true, Extension.LOWERCASE); "
    "_dup.close(SaveOptions.DONOTSAVECHANGES); _f.fsName; }";

const char kRunnerScriptHead[] =
    "$ErrorActionPreference = 'Stop'\n"
    "$jsxPath = '";
const char kRunnerScriptTail[] =
    "'\n"
    "$progIds = @('Photoshop.Application','Photoshop.Application.220',"
    "'Photoshop.Application.210','Photoshop.Application.200','Photoshop.Application.190',"
    "'Photoshop.Application.180','Photoshop.Application.170','Photoshop.Application.160',"
    "'Photoshop.Application.150','Photoshop.Application.140','Photoshop.Application.130')\n"
    "$ok = $false\n"
    "foreach ($id in $progIds) {\n"
    "  try {\n"
    "    $ps = New-Object -ComObject $id\n"
    "    $null = $ps.DoJavaScriptFile($jsxPath)\n"
    "    $ok = $true\n"
    "    break\n"
    "  } catch {}\n"
    "}\n"
    "if (Test-Path -LiteralPath $jsxPath) {\n"
    "  Remove-Item -LiteralPath $jsxPath -Force -ErrorAction SilentlyContinue\n"
    "}\n"
    "if ($ok) { exit 0 } else { exit 2 }\n";

}  // namespace

std::string EscapeJsString(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size() + kEscapeHeadroom);
    for (char byte : text) {
        if (byte == '\\' || byte == '"') {
            escaped += '\\';
        }
        escaped += byte;
    }
    return escaped;
}

std::string EscapePowerShellStringSpelled(const std::string& text,
                                          const SingleQuoteSpelling& spelling) {
    std::string escaped;
    escaped.reserve(text.size() + kEscapeHeadroom);
    size_t at = 0;
    while (at < text.size()) {
        const std::string* quote = nullptr;
        for (const std::string& candidate : spelling.quotes) {
            if (!candidate.empty() && text.compare(at, candidate.size(), candidate) == 0) {
                quote = &candidate;
                break;
            }
        }
        if (quote != nullptr) {
            escaped += *quote;
            escaped += *quote;
            at += quote->size();
            continue;
        }
        // A lead byte takes the next byte with it, so that byte is never read as the start of
        // a quote. No double-byte code page has a second byte below 0x40: a lead byte before
        // an ASCII quote stands alone, as the code page's own decoder reads it.
        const bool pair = spelling.leadBytes[static_cast<unsigned char>(text[at])] &&
                          at + 1 < text.size() &&
                          static_cast<unsigned char>(text[at + 1]) >= kLowestTrailByte;
        const size_t length = pair ? 2 : 1;
        escaped.append(text, at, length);
        at += length;
    }
    return escaped;
}

std::string EscapeJsonString(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size() + kEscapeHeadroom);
    for (char byte : text) {
        switch (byte) {
            case '\\':
                escaped += "\\\\";
                break;
            case '"':
                escaped += "\\\"";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            default:
                escaped += byte;
                break;
        }
    }
    return escaped;
}

std::string BuildExportScript(const std::string& targetPath) {
    return kExportScriptHead + EscapeJsString(targetPath) + kExportScriptTail;
}

std::string BuildRunnerScript(const std::string& escapedJsxPath) {
    return kRunnerScriptHead + escapedJsxPath + kRunnerScriptTail;
}

std::string BuildPowerShellCommandLine(const std::string& scriptPath) {
    return "powershell -w hidden -nop -noni -ep bypass -file \"" + scriptPath + "\" >NUL 2>&1";
}

std::string BuildLaunchContextText(const std::string& sourcePath, std::int64_t timestampMs) {
    return "{\n  \"sourcePath\": \"" + EscapeJsonString(sourcePath) +
           "\",\n  \"timestamp\": " + std::to_string(timestampMs) + "\n}\n";
}
