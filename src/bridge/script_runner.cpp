#include <cstdlib>
#include <string>

#include "../locations/locations.h"
#include "../platform/code_page.h"
#include "../platform/command_processor.h"
#include "../platform/file_io.h"
#include "bridge.h"
#include "script_texts.h"

namespace {

const char kJsxFileName[] = "kx_bridge_exec.jsx";
const char kRunnerFileName[] = "kx_bridge_exec.ps1";

// PowerShell ends a single-quoted string at any of these as at the ASCII quote.
const wchar_t kPowerShellSingleQuotes[] = {L'\'', 0x2018, 0x2019, 0x201A, 0x201B};

}  // namespace

std::string EscapePowerShellString(const std::string& text) {
    SingleQuoteSpelling spelling;
    for (wchar_t quote : kPowerShellSingleQuotes) {
        if (auto bytes = SpellCharacter(quote, CodePage::kFileApi)) {
            spelling.quotes.push_back(*bytes);
        }
    }
    spelling.leadBytes = LeadBytes(CodePage::kFileApi);
    return EscapePowerShellStringSpelled(text, spelling);
}

bool RunJsxInPhotoshop(const std::string& jsxText) {
    const std::string bridge = GetBridgeDirectory();
    const std::string jsxPath = JoinPath(bridge, kJsxFileName);
    const std::string runnerPath = JoinPath(bridge, kRunnerFileName);
    // The script's path goes into a command line; one the command processor would read other
    // than as it stands (a double quote, a line break, a variable reference) is not run.
    if (!IsLiteralForCommandProcessor(runnerPath)) {
        return false;
    }

    if (!ReplaceFileContent(jsxPath, jsxText)) {
        return false;
    }
    // A script that did not reach the disk whole is not run.
    if (!ReplaceFileContent(runnerPath, BuildRunnerScript(EscapePowerShellString(jsxPath)))) {
        // The JSX file stays until a later run overwrites and removes it.
        return false;
    }

    // Blocks until PowerShell has ended; the export has no time limit.
    const int status = std::system(BuildPowerShellCommandLine(runnerPath).c_str());

    RemoveFileQuietly(runnerPath);
    RemoveFileQuietly(jsxPath);
    return status == 0;
}
