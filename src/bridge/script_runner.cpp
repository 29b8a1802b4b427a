#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../locations/locations.h"
#include "../platform/code_page.h"
#include "../platform/command_processor.h"
#include "../platform/held_file.h"
#include "../platform/name_compare.h"
#include "../trace/trace.h"
#include "bridge.h"
#include "host_classes.h"
#include "runner_outcomes.h"
#include "script_texts.h"

namespace {

const char kJsxFileName[] = "kx_bridge_exec.jsx";
const char kRunnerFileName[] = "kx_bridge_exec.ps1";
// Windows PowerShell in the system folder. By its full path, since a name is looked for along
// PATH, where a damaged entry finds nothing and a folder of the user's can plant its own.
const char kPowerShellInSystemFolder[] = "WindowsPowerShell\\v1.0\\powershell.exe";
constexpr unsigned long kExportBoundSeconds = 300;

// PowerShell ends a single-quoted string at any of these as at the ASCII quote.
const wchar_t kPowerShellSingleQuotes[] = {L'\'', 0x2018, 0x2019, 0x201A, 0x201B};

bool SameProgId(const std::string& a, const std::string& b) {
    return SameNameIgnoringCase(std::wstring(a.begin(), a.end()), std::wstring(b.begin(), b.end()));
}

// This Photoshop's own names when the registry tells them: the versioned ones first, the known
// ones in the known order, then any newer one, and the unversioned one last, since COM may
// resolve it otherwise than the registry reads here. Otherwise every known name, as before
// there was a way to tell. Traces which it is only for this Photoshop's own: no such line
// means every known one.
std::vector<std::string> ProgIdsToTry() {
    const std::vector<std::string> known = KnownPhotoshopProgIds();
    const std::optional<std::vector<std::string>> own = FindHostPhotoshopProgIds(known);
    if (!own) {
        return known;
    }
    std::vector<std::string> ordered;
    for (const std::string& id : known) {
        if (std::any_of(own->begin(), own->end(),
                        [&](const std::string& mine) { return SameProgId(mine, id); })) {
            ordered.push_back(id);
        }
    }
    // The known list ends with the unversioned name; a newer version goes before it.
    const auto newer = !ordered.empty() && SameProgId(ordered.back(), known.back())
                           ? ordered.end() - 1
                           : ordered.end();
    std::vector<std::string> unknown;
    for (const std::string& mine : *own) {
        if (std::none_of(known.begin(), known.end(),
                         [&](const std::string& id) { return SameProgId(mine, id); })) {
            unknown.push_back(mine);
        }
    }
    ordered.insert(newer, unknown.begin(), unknown.end());
    std::string list;
    for (const std::string& id : ordered) {
        list += (list.empty() ? "" : ",") + id;
    }
    WriteTrace("RunJsxInPhotoshop ProgIDs of this Photoshop: " + list);
    return ordered;
}

void TraceRefusal(const char* fileName, const HoldFailure& failure) {
    WriteTrace(std::string("RunJsxInPhotoshop refused to run: ") + fileName +
               " could not be written and held: " + failure.step +
               " error=" + std::to_string(failure.error));
}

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
        WriteTrace(
            "RunJsxInPhotoshop refused the runner script's path: the command processor "
            "would not read it as it stands");
        return false;
    }
    unsigned long systemFolderError = 0;
    const std::optional<std::string> systemFolder = GetSystemFolder(systemFolderError);
    if (!systemFolder) {
        WriteTrace("RunJsxInPhotoshop could not find the system folder: error=" +
                   std::to_string(systemFolderError));
        return false;
    }
    const std::string powerShell = JoinPath(*systemFolder, kPowerShellInSystemFolder);
    if (!IsLiteralForCommandProcessor(powerShell)) {
        WriteTrace("RunJsxInPhotoshop cannot name PowerShell to the command processor: " +
                   powerShell);
        return false;
    }

    // Both scripts are held, readable but unchangeable, until PowerShell has ended: an
    // elevated Photoshop runs what they say with its full rights.
    HeldFile jsx;
    HeldFile runner;
    HoldFailure failure;
    if (!WriteHeldFile(jsxPath, jsxText, jsx, failure)) {
        TraceRefusal(kJsxFileName, failure);
        return false;
    }
    if (!WriteHeldFile(runnerPath,
                       BuildRunnerScript(EscapePowerShellString(jsxPath), ProgIdsToTry()), runner,
                       failure)) {
        // The JSX file is let go of and stays until a later run replaces and removes it.
        TraceRefusal(kRunnerFileName, failure);
        return false;
    }

    // The bridge folder's lock, and with it every later hand-over of the user, waits for this,
    // so the wait has a bound: generous, since saving a very large document as PNG can take
    // minutes, but never forever. A PowerShell that has
    // not returned by then (an automation call waiting on a dialog, a COM activation that
    // hangs) is ended together with everything it started.
    const CommandProcessorRun run =
        RunCommandProcessor(BuildPowerShellCommandLine(powerShell, runnerPath),
                            kExportBoundSeconds * 1000, StartedPrograms::kEndWithIt);

    // The runner script's own removal of the JSX file failed while it was held.
    runner.ReleaseAndRemove();
    jsx.ReleaseAndRemove();
    switch (run.outcome) {
        case CommandProcessorRun::Outcome::kExited:
            if (run.exitCode != 0) {
                WriteTrace("RunJsxInPhotoshop exit=" + std::to_string(run.exitCode) + ": " +
                           RunnerOutcomeOf(run.exitCode).cause);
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
