// Which of Photoshop's automation names belong to the Photoshop this plug-in runs in. With two
// versions installed, the unversioned name follows whichever registered last, and asking
// another version's name starts that version: an empty second Photoshop that has no document
// and takes minutes to start. A name belongs to this Photoshop when the local server of the
// class it names is this process's own executable.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The Photoshop.Application names (the unversioned one resolved through CurVer, and every
// versioned one) whose class is served by this process's executable. The known names, and the
// names their CurVer gives, are read first, in that order; only when none of them is this
// executable's is every name in HKEY_CLASSES_ROOT looked at, in the order the registry lists
// them. Nothing when none is, or when the registry or the executable's own path cannot be
// read.
std::optional<std::vector<std::string>> FindHostPhotoshopProgIds(
    const std::vector<std::string>& known);

// Whether the LocalServer32 command line names the executable: compared case-insensitively,
// both as long paths, without quotes or arguments. Without quotes, every prefix of the line
// that ends before a space is a path it may name, as Windows reads such a line.
bool LocalServerIsExecutable(const std::wstring& commandLine, const std::wstring& executable);
