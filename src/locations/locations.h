// Where the plug-in keeps its files: the home folder, the bridge folder, the launch context,
// and the one rule for putting a name behind a folder.
#pragma once

#include <string>

// The user's home folder: USERPROFILE, else HOMEDRIVE followed by HOMEPATH, else "C:\". A
// folder counts only when it is an absolute path; the two halves are judged together.
std::string GetHomeDirectory();

// The bridge folder, without a trailing separator: below APPDATA when that is an absolute path,
// else below the home folder. Creates it and its missing parents on every call; a folder that
// cannot be created is not reported.
std::string GetBridgeDirectory();

// "launch_context.json" inside the bridge folder (which this creates); the file is not touched.
std::string GetLaunchContextPath();

// Puts a relative part behind a folder by the platform's path rules, converting both through
// the file-API code page.
std::string JoinPath(const std::string& base, const std::string& relative);
