// Lets checks that run outside Wine reach the bridge's texts and files: they hand in raw
// bytes as hex and read back what the plug-in's own code made of them.
//
//   kx_probe export-script HEX            prints the export script for the target path, given
//                                         in the file-API code page
//   kx_probe runner-script HEX [ID]...    prints the runner script for the JSX path, trying
//                                         the ProgIDs given (every known one without any)
//   kx_probe host-progids                 prints the Photoshop ProgIDs whose server is this
//                                         program, one a line, or "none"
//   kx_probe runner-outcomes              prints the runner's outcomes, a line each:
//                                         CODE TAB CAUSE TAB REMEDY, "N" for any other code
//   kx_probe launch-context APPDATA HEX   writes the launch context for the source path into
//                                         the bridge folder under APPDATA; prints its path

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/host_classes.h"
#include "bridge/runner_outcomes.h"
#include "bridge/script_texts.h"
#include "locations/locations.h"

namespace {

bool FromHex(const char* hex, std::string& bytes) {
    const size_t length = std::strlen(hex);
    if (length % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < length; i += 2) {
        const char pair[3] = {hex[i], hex[i + 1], '\0'};
        char* end = nullptr;
        bytes += static_cast<char>(std::strtoul(pair, &end, 16));
        if (end != pair + 2) {
            return false;
        }
    }
    return true;
}

void Print(const std::string& bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    std::string bytes;
    if (argc == 3 && std::strcmp(argv[1], "export-script") == 0 && FromHex(argv[2], bytes)) {
        try {
            Print(ExportScriptForTarget(bytes));
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 4;
        }
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "runner-script") == 0 && FromHex(argv[2], bytes)) {
        std::vector<std::string> ids(argv + 3, argv + argc);
        if (ids.empty()) {
            ids = KnownPhotoshopProgIds();
        }
        Print(BuildRunnerScript(EscapePowerShellString(bytes), ids));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "host-progids") == 0) {
        const std::optional<std::vector<std::string>> found =
            FindHostPhotoshopProgIds(KnownPhotoshopProgIds());
        if (!found) {
            Print("none\n");
        }
        for (const std::string& id : found.value_or(std::vector<std::string>{})) {
            Print(id + "\n");
        }
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "runner-outcomes") == 0) {
        size_t count = 0;
        const RunnerOutcome* outcomes = RunnerOutcomes(count);
        for (size_t i = 0; i < count; ++i) {
            Print(std::to_string(outcomes[i].code) + "\t" + outcomes[i].cause + "\t" +
                  outcomes[i].remedy + "\n");
        }
        const RunnerOutcome& other = RunnerOutcomeOf(0);
        Print(std::string("N\t") + other.cause + "\t" + other.remedy + "\n");
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "launch-context") == 0 && FromHex(argv[3], bytes)) {
        _putenv_s("APPDATA", argv[2]);
        WriteLaunchContext(bytes);
        Print(GetLaunchContextPath());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: kx_probe export-script HEX | runner-script HEX [ID]... | host-progids | "
                 "runner-outcomes | launch-context APPDATA HEX\n");
    return 3;
}
