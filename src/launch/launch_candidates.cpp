#include "launch_candidates.h"

#include "../locations/locations.h"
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
        // A place whose path start cannot be given is passed over like one that holds no
        // application.
        const std::string exe = JoinPath(**folder, relative);
        if (CanBeGivenToStart(exe)) {
            candidates.push_back(BuildCompanionCommandLine(exe));
        }
    }
    // Never the bare name itself: one that start cannot find brings up that box too.
    if (const std::optional<std::string> exe = FindCompanionByName(folders.searchPath)) {
        candidates.push_back(BuildCompanionCommandLine(*exe));
    }
    return candidates;
}
