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
