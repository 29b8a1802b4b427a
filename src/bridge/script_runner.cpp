#include <algorithm>
#include <optional>
#include <string>

#include "../locations/locations.h"
#include "../platform/code_page.h"
#include "../platform/command_processor.h"
#include "../platform/file_io.h"
#include "../trace/trace.h"
#include "bridge.h"
#include "script_texts.h"

namespace {

const char kJsxFileName[] = "kx_bridge_exec.jsx";
const char kRunnerFileName[] = "kx_bridge_exec.ps1";
constexpr unsigned long kExportBoundSeconds = 300;

// PowerShell ends a single-quoted string at any of these as at the ASCII quote.
const wchar_t kPowerShellSingleQuotes[] = {L'\'', 0x2018, 0x2019, 0x201A, 0x201B};

}  // namespace

std::string EscapePowerShellString(const std::string& text) {
    // The text is in the file-API code page, but Windows PowerShell reads a script without a
    // byte-order mark in the ANSI code page. With the file APIs in OEM mode the two differ,
    // and a byte that is an ordinary letter in one (0x92 is Æ in 437) is a quote in the other
    // (’ in 1252): every byte sequence that is a quote in either is doubled, and characters
    // start where PowerShell's reading says they do.
    SingleQuoteSpelling spelling;
    for (CodePage codePage : {CodePage::kFileApi, CodePage::kAnsi}) {
        for (wchar_t quote : kPowerShellSingleQuotes) {
            std::optional<std::string> bytes = SpellCharacter(quote, codePage);
            if (bytes && std::find(spelling.quotes.begin(), spelling.quotes.end(), *bytes) ==
                             spelling.quotes.end()) {
                spelling.quotes.push_back(*bytes);
            }
        }
    }
    spelling.leadBytes = LeadBytes(CodePage::kAnsi);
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

    // Photoshop's thread waits for this, so the wait has a bound: generous, since saving a
    // very large document as PNG can take minutes, but never forever. A PowerShell that has
    // not returned by then (an automation call waiting on a dialog, a COM activation that
    // hangs) is ended together with everything it started.
    const CommandProcessorRun run =
        RunCommandProcessor(BuildPowerShellCommandLine(runnerPath), kExportBoundSeconds * 1000,
                            StartedPrograms::kEndWithIt);

    RemoveFileQuietly(runnerPath);
    RemoveFileQuietly(jsxPath);
    switch (run.outcome) {
        case CommandProcessorRun::Outcome::kExited:
            if (run.exitCode != 0) {
                // 2 is the runner's own: no ProgID gave an object that ran the script.
                WriteTrace("RunJsxInPhotoshop exit=" + std::to_string(run.exitCode));
            }
            return run.exitCode == 0;
        case CommandProcessorRun::Outcome::kTimedOut:
            WriteTrace("RunJsxInPhotoshop timed out after " + std::to_string(kExportBoundSeconds) +
                       " s");
            return false;
        case CommandProcessorRun::Outcome::kFailed:
            break;
    }
    WriteTrace(std::string("RunJsxInPhotoshop could not run the command processor: ") +
               run.failedCall + " error=" + std::to_string(run.error));
    return false;
}
