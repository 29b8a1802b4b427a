// The launch context read back by JSON's rule gives the source path byte for byte, and nothing
// in the path can end the string early or add a member.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/script_texts.h"
#include "decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::int64_t timestamp = 1797958483047;
    const std::string text = BuildLaunchContextText(path, timestamp);
    const std::string head = "{\n  \"sourcePath\": \"";
    if (text.compare(0, head.size(), head) != 0) {
        kxfuzz::Finding("the context does not open as expected");
    }
    size_t at = head.size();
    std::string value;
    if (!kxfuzz::ReadJsonString(text, at, value)) {
        kxfuzz::Finding("the source path is no JSON string");
    }
    if (value != path) {
        kxfuzz::Finding("the source path reads back differently");
    }
    if (text.substr(at) != ",\n  \"timestamp\": 1797958483047\n}\n") {
        kxfuzz::Finding("the string ended early: more follows it than the time stamp");
    }
    if (text.size() != 40 + EscapeJsonString(path).size() + 13) {
        kxfuzz::Finding("unexpected size");
    }
    return 0;
}
