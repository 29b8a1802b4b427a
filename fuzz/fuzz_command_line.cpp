// The two command lines read by the command processor's quoting rule: a text with no double
// quote and no line break stays one quoted argument, and the line goes on as written. (Texts
// with those characters, or with variable references, are refused before a line is built.)

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/script_texts.h"
#include "decoders.h"
#include "launch/launch_candidates.h"

namespace {

// The quoted argument that starts at line[at] and what follows its closing quote.
void CheckQuoted(const std::string& line, const std::string& head, const std::string& text,
                 const std::string& rest) {
    if (line.compare(0, head.size(), head) != 0) {
        kxfuzz::Finding("the command line does not open as expected");
    }
    const size_t close = line.find('"', head.size());
    if (close == std::string::npos || line.substr(head.size(), close - head.size()) != text) {
        kxfuzz::Finding("the quoted argument is not the text");
    }
    if (line.substr(close) != rest) {
        kxfuzz::Finding("the quoting ended early: the line goes on differently");
    }
    if (line.find_first_of("\r\n") != std::string::npos) {
        kxfuzz::Finding("a line break in the command line");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find_first_of("\"\r\n") != std::string::npos) {
        return 0;
    }
    CheckQuoted(BuildCompanionCommandLine(text), "start \"\" \"", text,
                "\" --kx-from-photoshop >NUL 2>&1");
    CheckQuoted(
        BuildPowerShellCommandLine("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                                   text),
        "\"\"C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\" -nop -noni -ep "
        "bypass -file \"",
        text, "\" >NUL 2>&1\"");
    return 0;
}
