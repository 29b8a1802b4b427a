// The export script read by JavaScript's rule for string literals: the File path is the target
// code unit for code unit and the script goes on exactly as written. The script is printable
// ASCII, so that a host reading the file in code page 1252, 932 or as UTF-8 sees the same
// characters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/script_texts.h"
#include "decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Two bytes a code unit, lone surrogates and all: the escape must not care.
    std::u16string target;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        target += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    const std::string script = BuildExportScript(target);
    const std::string head = BuildExportScript(u"").substr(0, 76);
    const std::string tail = BuildExportScript(u"").substr(76);
    for (char c : script) {
        if (c < 0x20 || c > 0x7E) {
            kxfuzz::Finding("the script holds a byte outside printable ASCII");
        }
    }
    for (kxfuzz::CodePage codePage :
         {kxfuzz::CodePage::k1252, kxfuzz::CodePage::k932, kxfuzz::CodePage::kUtf8}) {
        const std::vector<std::uint32_t> decoded = kxfuzz::Decode(script, codePage);
        if (decoded != std::vector<std::uint32_t>(script.begin(), script.end())) {
            kxfuzz::Finding("a code page reads the script differently");
        }
    }
    if (script.compare(0, head.size(), head) != 0) {
        kxfuzz::Finding("the script does not open as expected");
    }
    size_t at = head.size();
    std::u16string value;
    if (!kxfuzz::ReadJsString(script, at, value)) {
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
