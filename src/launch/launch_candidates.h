// The command lines that may start the companion application, in the order they are tried.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The install folders as the environment gives them; nothing where a variable is not present
// or holds no absolute path.
struct InstallFolders {
    std::optional<std::string> localAppData;     // LOCALAPPDATA
    std::optional<std::string> programFiles;     // ProgramFiles
    std::optional<std::string> programFilesX86;  // ProgramFiles(x86)
};

// The command line that starts the executable at the path (or found by the bare name) with
// the flag that says it was started from Photoshop. Pure text.
std::string BuildCompanionCommandLine(const std::string& executable);

// One start command for each present folder whose KX_Tolvane.exe is a file, in the order
// above, then the bare name. Reads nothing else from outside, but joins through the file-API
// code page, looks at the file system and passes over a place the command processor would not
// take as it stands, which depends on the variables defined in this process.
std::vector<std::string> BuildLaunchCandidates(const InstallFolders& folders);
