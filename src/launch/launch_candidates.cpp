#include "launch_candidates.h"

#include "../locations/locations.h"
#include "../platform/command_processor.h"
#include "../platform/file_io.h"
#include "name_search.h"

namespace {

const char kInstalledUnderLocalPrograms[] = "Programs\\KX_Tolvane\\KX_Tolvane.exe";
const char kInstalledUnderProgramFiles[] = "KX_Tolvane\\KX_Tolvane.exe";

}  // namespace

std::vector<std::string> BuildLaunchCandidates(const InstallFolders& folders) {
    const std::pair<const std::optional<std::string>*, const char*> places[] = {
        {&folders.localAppData, kInstalledUnderLocalPrograms},
        {&folders.programFiles, kInstalledUnderProgramFiles},
        {&folders.programFilesX86, kInstalledUnderProgramFiles},
    };
    std::vector<std::string> candidates;
    for (const auto& [folder, relative] : places) {
        if (!*folder) {
            continue;
        }
        const std::string exe = JoinPath(**folder, relative);
        // Text from outside that the command processor would not take as it stands could end
        // the quoting or name another program; such a place is passed over like one that
        // holds no application. So is a place that holds none: Windows' start hands what it
        // cannot run to the shell, which shows a "cannot find" box for a missing file and
        // opens a folder of that name in Explorer, and reports success for the folder.
        if (IsLiteralForCommandProcessor(exe) && RegularFileExists(exe)) {
            candidates.push_back(BuildCompanionCommandLine(exe));
        }
    }
    // Never the bare name itself: one that start cannot find brings up that box too.
    if (const std::optional<std::string> exe = FindCompanionByName(folders.searchPath)) {
        candidates.push_back(BuildCompanionCommandLine(*exe));
    }
    return candidates;
}
