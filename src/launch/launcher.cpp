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

// start returns as soon as the program is under way, so nothing here waits long. Ending it
// early could only do harm: a start still at work (behind an elevation prompt, say) would go
// on, and the next candidate would start the companion a second time.
constexpr unsigned long kUntilStartReturns = INFINITE;

std::optional<std::string> ReadInstallFolder(const char* variable) {
    try {
        // A relative folder would be looked at from the host's current folder but started from
        // the command processor's, which differ.
        return GetPresentAbsolutePathValue(variable);
    } catch (const std::system_error&) {
        // A folder the file-API code page cannot spell could not be named on the command line
        // either: it is passed over like a place that holds no application, and the others
        // and the bare name are still tried.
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
            // Not while the wait has no bound; named all the same, should it ever get one.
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

    // An install place has a candidate only when the program is there; from then on the exit
    // status is the only test: start fails when it cannot start the program and returns as
    // soon as it has been started otherwise. The companion must outlive the command
    // processor, so it is not held in a job.
    for (const std::string& command : BuildLaunchCandidates(folders)) {
        const CommandProcessorRun run =
            RunCommandProcessor(command, kUntilStartReturns, StartedPrograms::kOutliveIt);
        if (run.outcome == CommandProcessorRun::Outcome::kExited && run.exitCode == 0) {
            WriteTrace("Launch preferred success: " + command);
            return;
        }
        WriteTrace("LaunchKXTolvaneApp " + FailedAttempt(run) + ": " + command);
    }
    WriteTrace("Launch all methods failed");
}
