#include <cstdint>
#include <string>
#include <vector>

#include "script_texts.h"

namespace {

// Room for the input plus a few escapes, so that a typical path is built in one allocation.
constexpr size_t kEscapeHeadroom = 16;
constexpr unsigned char kLowestTrailByte = 0x40;
// The export script is ASCII alone: a host reads a script file without a byte-order mark as
// UTF-8 or, when it is not valid UTF-8, in the system's code page, and in a double-byte code
// page a byte 0x5C can be the second half of a character. Only printable ASCII reads the same
// in all of them; every other UTF-16 code unit is written as a \uXXXX escape.
constexpr char16_t kFirstPrintableAscii = 0x20;
constexpr char16_t kLastPrintableAscii = 0x7E;
const char kHexDigits[] = "0123456789ABCDEF";

const char kExportScriptHead[] =
    "if (app.documents.length === 0) { \"ERR_NO_DOC\"; } else { var _f = new File(\"";
// Everything happens on a duplicate, and whatever fails, the duplicate is closed again, the
// user's own document is the active one and the dialog setting is as it was: a save that
// throws must not leave an extra document open. The dialog setting comes back first, since
// it outlives the script: a close that throws must not leave the user's session without
// dialogs. Dialogs stay off for the whole run, or the
// conversion from 32 bits would stop in the HDR Toning dialog. PNG holds Bitmap, Grayscale,
// Indexed and RGB at 8 or 16 bits; anything else is converted on the duplicate first. The
// duplicate holds the merged image alone (mergeLayersOnly, the second argument), so a large
// layered document is not copied layer by layer; flattening it then makes it opaque as before.
// It gets a fixed name of ours rather than the user's document's, so that for the moment it is
// open no one can take it for that document by its name.
const char kExportScriptTail[] =
    "\"); var _d = app.activeDocument; var _dialogs = app.displayDialogs; var _dup = null; "
    "app.displayDialogs = DialogModes.NO; "
    "try { _dup = _d.duplicate(\"KX_Tolvane export\", true); _dup.flatten(); "
    "if (_dup.bitsPerChannel == BitsPerChannelType.THIRTYTWO) { "
    "_dup.bitsPerChannel = BitsPerChannelType.SIXTEEN; } "
    "var _m = _dup.mode; "
    "if (_m == DocumentMode.CMYK || _m == DocumentMode.LAB || _m == DocumentMode.MULTICHANNEL || "
    "_m == DocumentMode.DUOTONE) { "
    "try { _dup.changeMode(ChangeMode.RGB); } catch (_e) { _dup.changeMode(ChangeMode.GRAYSCALE); "
    "} } "
    "var _opt = new PNGSaveOptions(); _dup.saveAs(_f, _opt, true, Extension.LOWERCASE); "
    "} finally { app.displayDialogs = _dialogs; "
    "if (_dup !== null) { _dup.close(SaveOptions.DONOTSAVECHANGES); } "
    "app.activeDocument = _d; } _f.fsName; }";

const char kRunnerScriptHead[] =
    "$ErrorActionPreference = 'Stop'\n"
    "$jsxPath = '";
// The ProgID list goes between these two.
const char kRunnerScriptMiddle[] =
    "'\n"
    "$progIds = @(";
// The exit statuses are the runner's outcomes: the table in src/bridge/runner_outcomes.cpp
// says what each means, in the trace's words. Once one ProgID has given an object, no other is
// tried: a second one could start another installed version, or run the script twice. A Photoshop
// in a modal dialog or in the middle of an action turns calls away, and a client without a message
// filter sees that at once (RPC_E_CALL_REJECTED, or RPC_E_SERVERCALL_RETRYLATER), so those are
// tried again, with growing pauses, for up to 60 s in all, timed by a monotonic clock: the wall
// clock jumps when daylight saving starts or ends. Execution mode 1 (psNeverShowDebugger) makes an
// error in the script come back as the call's error instead of opening the debugger in Photoshop,
// where it would wait for the user; $null goes as VT_EMPTY, no script arguments.
const char kRunnerScriptTail[] =
    ")\n"
    "$code = 2\n"
    "if ($ExecutionContext.SessionState.LanguageMode -ne 'FullLanguage') {\n"
    "  $code = 6\n"
    "} else {\n"
    "  $clock = [System.Diagnostics.Stopwatch]::StartNew()\n"
    "  foreach ($id in $progIds) {\n"
    "    $ps = $null\n"
    "    $pause = 250\n"
    "    while ($true) {\n"
    "      try {\n"
    "        if ($null -eq $ps) { $ps = New-Object -ComObject $id }\n"
    "        $value = $ps.DoJavaScriptFile($jsxPath, $null, 1)\n"
    "        if ($value -eq 'ERR_NO_DOC') { $code = 4 } else { $code = 0 }\n"
    "        break\n"
    "      } catch {\n"
    "        $busy = $false\n"
    "        $e = $_.Exception\n"
    "        while ($null -ne $e) {\n"
    "          if ($e.HResult -eq -2147418111 -or $e.HResult -eq -2147417846) { $busy = $true }\n"
    "          $e = $e.InnerException\n"
    "        }\n"
    "        if ($busy -and $clock.ElapsedMilliseconds + $pause -lt 60000) {\n"
    "          Start-Sleep -Milliseconds $pause\n"
    "          if ($pause -lt 2000) { $pause = $pause * 2 }\n"
    "        } elseif ($busy) {\n"
    "          $code = 3\n"
    "          break\n"
    "        } elseif ($null -ne $ps) {\n"
    "          $code = 5\n"
    "          break\n"
    "        } else {\n"
    "          break\n"
    "        }\n"
    "      }\n"
    "    }\n"
    "    if ($code -ne 2) { break }\n"
    "  }\n"
    "}\n"
    "if (Test-Path -LiteralPath $jsxPath) {\n"
    "  Remove-Item -LiteralPath $jsxPath -Force -ErrorAction SilentlyContinue\n"
    "}\n"
    "exit $code\n";

}  // namespace

std::string EscapeJsString(const std::u16string& text) {
    std::string escaped;
    escaped.reserve(text.size() + kEscapeHeadroom);
    for (char16_t unit : text) {
        if (unit == u'\\' || unit == u'"') {
            escaped += '\\';
            escaped += static_cast<char>(unit);
        } else if (unit >= kFirstPrintableAscii && unit <= kLastPrintableAscii) {
            escaped += static_cast<char>(unit);
        } else {
            escaped += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) {
                escaped += kHexDigits[(unit >> shift) & 0xF];
            }
        }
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

std::string BuildExportScript(const std::u16string& targetPath) {
    return kExportScriptHead + EscapeJsString(targetPath) + kExportScriptTail;
}

std::vector<std::string> KnownPhotoshopProgIds() {
    return {"Photoshop.Application.220", "Photoshop.Application.210", "Photoshop.Application.200",
            "Photoshop.Application.190", "Photoshop.Application.180", "Photoshop.Application.170",
            "Photoshop.Application.160", "Photoshop.Application.150", "Photoshop.Application.140",
            "Photoshop.Application.130", "Photoshop.Application"};
}

std::string BuildRunnerScript(const std::string& escapedJsxPath,
                              const std::vector<std::string>& progIds) {
    std::string list;
    for (const std::string& id : progIds) {
        list += (list.empty() ? "'" : ",'") + id + "'";
    }
    return kRunnerScriptHead + escapedJsxPath + kRunnerScriptMiddle + list + kRunnerScriptTail;
}

// The command processor takes a line that starts with a double quote and holds more than two
// as its first and last quote taken away ("cmd /?"), so the whole line goes inside one more
// pair. No window option: the command processor, and so PowerShell, has no window already.
std::string BuildPowerShellCommandLine(const std::string& powerShellPath,
                                       const std::string& scriptPath) {
    return "\"\"" + powerShellPath + "\" -nop -noni -ep bypass -file \"" + scriptPath +
           "\" >NUL 2>&1\"";
}

std::string BuildLaunchContextText(const std::string& sourcePath, std::int64_t timestampMs) {
    return "{\n  \"sourcePath\": \"" + EscapeJsonString(sourcePath) +
           "\",\n  \"timestamp\": " + std::to_string(timestampMs) + "\n}\n";
}
