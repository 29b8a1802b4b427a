// The export script read by JavaScript's rule for string literals: the File path is the target
// byte for byte and the script goes on exactly as written; a line break in the target can only
// make the script fail to parse.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/script_texts.h"
#include "decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string target(reinterpret_cast<const char*>(data), size);
    const std::string script = BuildExportScript(target);
    const std::string head = BuildExportScript("").substr(0, 76);
    const std::string tail = BuildExportScript("").substr(76);
    if (script.compare(0, head.size(), head) != 0) {
        kxfuzz::Finding("the script does not open as expected");
    }
    size_t at = head.size();
    std::string value;
    const bool parsed = kxfuzz::ReadJsString(script, at, value);
    const bool hasLineBreak = target.find_first_of("\r\n") != std::string::npos;
    if (hasLineBreak) {
        if (parsed) {
            kxfuzz::Finding("a line break did not end the literal with a syntax error");
        }
        return 0;
    }
    if (!parsed) {
        kxfuzz::Finding("the literal does not parse");
    }
    if (value != target) {
        kxfuzz::Finding("the File path reads back differently");
    }
    if (script.compare(at - 1, std::string::npos, tail) != 0) {
        kxfuzz::Finding("the literal ended early: the script goes on differently");
    }
    return 0;
}
