#include <windows.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "../platform/command_processor.h"
#include "../platform/environment.h"
#include "../trace/trace.h"
#include "launch.h"
#include "launch_candidates.h"

namespace {

// start returns as soon as the program is under way, so this is seldom waited for long. Yet
// where Windows cannot find the program after all (removed since it was looked for), start
// shows the "Windows cannot find" box and the command processor waits until someone closes it,
// and a program started that way that hangs does the same; the box may sit behind Photoshop, and
// every later run of the user, in every Photoshop, waits for this one. So the wait has a bound,
// after which the command processor is left to itself: the box is the user's message, and ending it
// early could only do harm, a start still at work (behind an elevation prompt, say) would go on,
// and the next candidate would start the companion a second time.
constexpr unsigned long kLaunchBoundSeconds = 30;

std::optional<std::string> ReadInstallFolder(const char* variable) {
    try {
        // A relative folder would be looked at from the host's current folder but started from
        // the command processor's, which differ.
        return GetPresentAbsolutePathValue(variable);
    } catch (const std::system_error&) {
        // A folder the file-API code page cannot spell could not be named on the command line
        // either: it is passed over like a place that holds no application, and the others
        // and the bare name are still looked for.
        return std::nullopt;
    }
}

// Why an attempt did not start the application: the status the command ended with (start
// ends with 1 when there is no program to start), or the call that kept the command processor
// from running.
std::string FailedAttempt(const CommandProcessorRun& run) {
    switch (run.outcome) {
        case CommandProcessorRun::Outcome::kExited:
            return "exit=" + std::to_string(run.exitCode);
        case CommandProcessorRun::Outcome::kTimedOut:
            // The launcher stops at a run that outlasts its bound; named all the same.
            return "timed out";
        case CommandProcessorRun::Outcome::kFailed:
            break;
    }
    return std::string(run.failedCall) + " error=" + std::to_string(run.error);
}

}  // namespace

void LaunchKXTolvaneApp() {
    WriteTrace("LaunchKXTolvaneApp begin");

    // Every variable is read before any candidate is built.
    InstallFolders folders;
    folders.localAppData = ReadInstallFolder("LOCALAPPDATA");
    folders.programFiles = ReadInstallFolder("ProgramFiles");
    folders.programFilesX86 = ReadInstallFolder("ProgramFiles(x86)");
    // Wide, as the command processor would read it: the C runtime's narrow copy may hold
    // substitutes for what the ANSI code page cannot spell.
    folders.searchPath = GetPresentWideEnvironmentValue("PATH");

    // Every candidate names a file that is there, so start is never left to search; from then
    // on the exit status is the only test: start fails when it cannot start the program and
    // returns as soon as it has been started otherwise. The companion must outlive the command
    // processor and Photoshop, so it is held in no job of ours and leaves Photoshop's.
    for (const std::string& command : BuildLaunchCandidates(folders)) {
        const CommandProcessorRun run =
            RunCommandProcessor(command, kLaunchBoundSeconds * 1000, StartedPrograms::kOutliveIt);
        if (run.leftInCallersJob) {
            // The companion then ends with Photoshop's job, which may end it when Photoshop
            // quits; it is started all the same.
            WriteTrace(
                "LaunchKXTolvaneApp inside Photoshop's job, which allows no breakaway: "
                "CreateProcessW error=" +
                std::to_string(run.breakawayError) + ": " + command);
        }
        if (run.outcome == CommandProcessorRun::Outcome::kTimedOut) {
            WriteTrace("LaunchKXTolvaneApp still running after " +
                       std::to_string(kLaunchBoundSeconds) + " s, left alone: " + command);
            return;
        }
        if (run.outcome == CommandProcessorRun::Outcome::kExited && run.exitCode == 0) {
            WriteTrace("Launch preferred success: " + command);
            return;
        }
        WriteTrace("LaunchKXTolvaneApp " + FailedAttempt(run) + ": " + command);
    }
    WriteTrace("Launch all methods failed");
}
