// The command lines that may start the companion application, in the order they are tried.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The install folders as the environment gives them; nothing where a variable is not present
// or holds no absolute path. Then the search path, as the system holds it, for the bare name.
struct InstallFolders {
    std::optional<std::string> localAppData;     // LOCALAPPDATA
    std::optional<std::string> programFiles;     // ProgramFiles
    std::optional<std::string> programFilesX86;  // ProgramFiles(x86)
    std::optional<std::wstring> searchPath;      // PATH
};

// The command line that starts the executable at the path with the flag that says it was
// started from Photoshop. Pure text.
std::string BuildCompanionCommandLine(const std::string& executable);

// One start command for each present folder whose KX_Tolvane.exe is a file, in the order
// above, then one for the full path that the bare name leads to (FindCompanionByName), when it
// leads to one. Every command names a file that is there. Reads no variable itself, but joins
// through the file-API code page, looks at the file system and the App Paths keys, and passes
// over a place the command processor would not take as it stands, which depends on the
// variables defined in this process.
std::vector<std::string> BuildLaunchCandidates(const InstallFolders& folders);
