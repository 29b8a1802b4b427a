#include <cstdlib>
#include <string>
#include <vector>

#include "../platform/environment.h"
#include "../trace/trace.h"
#include "launch.h"
#include "launch_candidates.h"

void LaunchKXTolvaneApp() {
    WriteTrace("LaunchKXTolvaneApp begin");

    // Every variable is read before any candidate is built.
    InstallFolders folders;
    folders.localAppData = GetPresentEnvironmentValue("LOCALAPPDATA");
    folders.programFiles = GetPresentEnvironmentValue("ProgramFiles");
    folders.programFilesX86 = GetPresentEnvironmentValue("ProgramFiles(x86)");

    // The exit status is the only test: start fails when the program is not there and
    // returns as soon as it has been started otherwise.
    for (const std::string& command : BuildLaunchCandidates(folders)) {
        if (std::system(command.c_str()) == 0) {
            WriteTrace("Launch preferred success: " + command);
            return;
        }
    }
    WriteTrace("Launch all methods failed");
}
