// Where the plug-in keeps its files, and the one way narrow text becomes a file-system path.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

// The user's home folder: USERPROFILE, else HOMEDRIVE followed by HOMEPATH, else "C:\".
std::string GetHomeDirectory();

// The bridge folder, without a trailing separator. Creates it and its missing parents on every
// call; a folder that cannot be created is not reported.
std::string GetBridgeDirectory();

// "launch_context.json" inside the bridge folder (which this creates); the file is not touched.
std::string GetLaunchContextPath();

// Puts a relative part behind a folder by the platform's path rules, converting both through
// the file-API code page.
std::string JoinPath(const std::string& base, const std::string& relative);

// The value of an environment variable when it is set and not empty.
std::optional<std::string> GetPresentEnvironmentValue(const char* name);

// Narrow text to a path and back in the file-API code page. Both throw std::system_error on
// bytes that are invalid there or a character the code page cannot hold.
std::filesystem::path ToFileApiPath(const std::string& narrow);
std::string FromFileApiPath(const std::filesystem::path& path);

// Whether the command processor would take the text, placed between double quotes in a
// command line, exactly as it stands: false when it holds a double quote (which would end the
// quoting), a carriage return or line feed (which end the command), or a %NAME% that it would
// replace because NAME, up to any ':', is a defined or built-in variable.
bool IsLiteralForCommandProcessor(const std::string& text);

// The bytes that spell the character in the file-API code page, when it can hold it.
std::optional<std::string> SpellInFileApiCodePage(wchar_t character);

// Which bytes begin a two-byte character in the file-API code page (none for UTF-8, where no
// continuation byte can be taken for the start of a character).
std::array<bool, 256> FileApiLeadBytes();

// Opens the file by its path in binary mode (default sharing), truncating it, and writes the
// bytes. False only when it could not be opened; whether the write succeeded is not examined.
bool ReplaceFileContent(const std::string& path, const std::string& bytes);

// The same, appending to what the file holds.
bool AppendFileContent(const std::string& path, const std::string& bytes);

// Removes the file if it can; a file that is gone already or will not go is passed over.
void RemoveFileQuietly(const std::string& path);

// Whether anything (file, folder, the target of a link) is at the path. The query itself never
// fails loudly; only the conversion of the text can throw.
bool EntryExists(const std::string& path);
