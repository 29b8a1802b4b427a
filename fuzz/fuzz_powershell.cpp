// The runner script read as PowerShell reads it, in three code pages: the JSX path's literal
// ends exactly where the plug-in closes it and holds the path's characters, for any bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/script_texts.h"
#include "decoders.h"

namespace {

struct Model {
    kxfuzz::CodePage codePage;
    SingleQuoteSpelling spelling;
};

std::vector<Model> Models() {
    Model cp1252{kxfuzz::CodePage::k1252, {}};
    cp1252.spelling.quotes = {"'", "\x91", "\x92", "\x82"};
    Model cp932{kxfuzz::CodePage::k932, {}};
    cp932.spelling.quotes = {"'", "\x81\x65", "\x81\x66"};
    for (unsigned b = 0x81; b <= 0x9F; ++b) cp932.spelling.leadBytes[b] = true;
    for (unsigned b = 0xE0; b <= 0xFC; ++b) cp932.spelling.leadBytes[b] = true;
    Model utf8{kxfuzz::CodePage::kUtf8, {}};
    utf8.spelling.quotes = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
    return {cp1252, cp932, utf8};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<Model> models = Models();
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::string emptyScript = BuildRunnerScript("", KnownPhotoshopProgIds());
    const size_t headSize = 44;  // up to and including the opening quote
    for (const Model& model : models) {
        const std::string script = BuildRunnerScript(
            EscapePowerShellStringSpelled(path, model.spelling), KnownPhotoshopProgIds());
        const std::vector<std::uint32_t> text = kxfuzz::Decode(script, model.codePage);
        const std::vector<std::uint32_t> head =
            kxfuzz::Decode(emptyScript.substr(0, headSize), model.codePage);
        const std::vector<std::uint32_t> tail =
            kxfuzz::Decode(emptyScript.substr(headSize + 1), model.codePage);
        if (std::vector<std::uint32_t>(text.begin(), text.begin() + head.size()) != head) {
            kxfuzz::Finding("the script does not open as expected");
        }
        size_t at = head.size();
        std::vector<std::uint32_t> value;
        if (!kxfuzz::ReadPowerShellLiteral(text, at, value)) {
            kxfuzz::Finding("the literal never ends");
        }
        if (std::vector<std::uint32_t>(text.begin() + at, text.end()) != tail) {
            kxfuzz::Finding("the literal ended early: the script goes on differently");
        }
        if (value != kxfuzz::Decode(path, model.codePage)) {
            kxfuzz::Finding("the literal reads back differently");
        }
    }
    return 0;
}
