// Finding the companion application by its bare name, as Windows' start would, before start is
// asked. start hands a name it cannot find to the shell, which shows a modal "Windows cannot
// find" box, often behind Photoshop; so start is only ever given the full path of a file that
// is there.
#pragma once

#include <optional>
#include <string>

// Whether start can be given the path: the command processor takes it as it stands (text from
// outside could end the quoting or name another program), and it names a file that is there
// (start hands what it cannot run to the shell, which shows its box for a missing file and
// opens a folder of that name in Explorer, reporting success).
bool CanBeGivenToStart(const std::string& path);

// The full path of the first KX_Tolvane.exe that start would find by that name, in this order:
// each folder of the search path (PATH's value, wide as the system holds it) in turn, then the
// default value of the App Paths key for KX_Tolvane.exe, the user's (HKCU) before the machine's
// (HKLM). Unlike start it never looks in the current folder: a PATH entry that is empty or not
// an absolute path is passed over. So is a path that is not a file (a folder of that name, say),
// that the file-API code page cannot spell exactly, or that the command processor would not
// take as it stands. Narrow text in the file-API code page; nothing when no such file is found.
std::optional<std::string> FindCompanionByName(const std::optional<std::wstring>& searchPath);
