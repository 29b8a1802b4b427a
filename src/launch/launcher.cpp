#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../locations/locations.h"
#include "../trace/trace.h"
#include "launch.h"

namespace {

struct InstallLocation {
    const char* variable;
    const char* relativeExecutable;
};

const InstallLocation kInstallLocations[] = {
    {"LOCALAPPDATA", "Programs\\KX_Tolvane\\KX_Tolvane.exe"},
    {"ProgramFiles", "KX_Tolvane\\KX_Tolvane.exe"},
    {"ProgramFiles(x86)", "KX_Tolvane\\KX_Tolvane.exe"},
};
constexpr size_t kInstallLocationCount = sizeof kInstallLocations / sizeof kInstallLocations[0];

const char kBareExecutable[] = "KX_Tolvane.exe";

}  // namespace

void LaunchKXTolvaneApp() {
    WriteTrace("LaunchKXTolvaneApp begin");

    // Every variable is read before any candidate is built.
    std::optional<std::string> folders[kInstallLocationCount];
    for (size_t i = 0; i < kInstallLocationCount; ++i) {
        folders[i] = GetPresentEnvironmentValue(kInstallLocations[i].variable);
    }
    std::vector<std::string> candidates;
    for (size_t i = 0; i < kInstallLocationCount; ++i) {
        if (!folders[i]) {
            continue;
        }
        const std::string exe = JoinPath(*folders[i], kInstallLocations[i].relativeExecutable);
        // Text from outside that the command processor would not take as it stands could end
        // the quoting or name another program; such a place is passed over like one that
        // holds no application.
        if (IsLiteralForCommandProcessor(exe)) {
            candidates.push_back(BuildCompanionCommandLine(exe));
        }
    }
    candidates.push_back(BuildCompanionCommandLine(kBareExecutable));

    // The exit status is the only test: start fails when the program is not there and
    // returns as soon as it has been started otherwise.
    for (const std::string& command : candidates) {
        if (std::system(command.c_str()) == 0) {
            WriteTrace("Launch preferred success: " + command);
            return;
        }
    }
    WriteTrace("Launch all methods failed");
}
