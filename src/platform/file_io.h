// Whole-file writes, removal and existence checks by narrow path, each path going through the
// file-API code page (which can throw std::system_error) and nothing else.
#pragma once

#include <string>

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
