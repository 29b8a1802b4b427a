// Reading the process environment as narrow text in the file-API code page.
#pragma once

#include <optional>
#include <string>

// The value of an environment variable as the system holds it, wide, when it is set and not
// empty. The C runtime's narrow copy of the environment is made from this one with whatever
// substitutes the ANSI code page offers (best fit, or '?'), so it is never read.
std::optional<std::wstring> GetPresentWideEnvironmentValue(const char* name);

// The value of an environment variable when it is set and not empty, as narrow text in the
// file-API code page. The value is read wide, as the system holds it, and converted exactly.
// A path that the code page cannot spell is given by its short (8.3) form where the file
// system has one: for the longest leading part of the path that exists, followed by the rest
// as it stands. Windows' short names are ASCII on most system volumes.
//
// Throws std::system_error (ERROR_NO_UNICODE_TRANSLATION) when neither can be spelled: a
// substitute text would name another folder, possibly another user's.
std::optional<std::string> GetPresentEnvironmentValue(const char* name);

// Whether the path names one place whatever the current drive and folder are: a drive letter
// with its root ("C:\...", "C:/...") or a UNC path ("\\server\share..."). "C:x", "\x" and
// "x" each depend on one of them, and so does " C:\x", which Windows takes as a name in the
// current folder. In narrow text a trail byte of the code page can be a backslash, but never
// at the places looked at, which only ASCII can precede.
bool IsAbsolutePath(const std::wstring& path);
bool IsAbsolutePath(const std::string& path);

// As GetPresentEnvironmentValue, for a variable that names a folder: present only when its
// value is an absolute path. A relative one would be taken against whichever current folder
// the reader has, so that the plug-in, PowerShell and the companion application, each started
// in a folder of its own, would look in different places.
std::optional<std::string> GetPresentAbsolutePathValue(const char* name);
