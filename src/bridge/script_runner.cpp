#include <cstdlib>
#include <string>

#include "../locations/locations.h"
#include "bridge.h"

namespace {

const char kJsxFileName[] = "kx_bridge_exec.jsx";
const char kRunnerFileName[] = "kx_bridge_exec.ps1";

}  // namespace

bool RunJsxInPhotoshop(const std::string& jsxText) {
    const std::string bridge = GetBridgeDirectory();
    const std::string jsxPath = JoinPath(bridge, kJsxFileName);
    const std::string runnerPath = JoinPath(bridge, kRunnerFileName);

    if (!ReplaceFileContent(jsxPath, jsxText)) {
        return false;
    }
    if (!ReplaceFileContent(runnerPath, BuildRunnerScript(jsxPath))) {
        // The JSX file stays until a later run overwrites and removes it.
        return false;
    }

    // Blocks until PowerShell has ended; the export has no time limit.
    const int status = std::system(BuildPowerShellCommandLine(runnerPath).c_str());

    RemoveFileQuietly(runnerPath);
    RemoveFileQuietly(jsxPath);
    return status == 0;
}
