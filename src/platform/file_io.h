// Whole-file writes, removal and existence checks by narrow path. Every path goes through the
// file-API code page, which can throw std::system_error; nothing else here throws.
#pragma once

#include <string>

// Creates or truncates the file and writes the bytes (default sharing). True only when every
// byte was written and the file closed without error; a file that was opened but could not be
// written whole is removed again, so that nobody takes a part for the whole.
bool ReplaceFileContent(const std::string& path, const std::string& bytes);

// Writes the bytes to a temporary file beside the path ("{path}.tmp"), then moves it over the
// path in one step. A reader finds the old content or the new, never a part of either. True
// when the new content is in place; on any failure the temporary file is removed and what was
// at the path is left as it was.
bool ReplaceFileContentAtomically(const std::string& path, const std::string& bytes);

// Appends the bytes to the file, creating it if missing; each write lands at the end of the
// file as it is at that moment, whoever else appends. True when all was written and closed.
bool AppendFileContent(const std::string& path, const std::string& bytes);

// Removes the file if it is there, read-only or not. True when nothing is at the path
// afterwards; false when an entry stays (a folder, a file held open by another, no right to
// remove it).
bool RemoveFileIfPresent(const std::string& path);

// Removes the file if it can; a file that is gone already or will not go is passed over.
void RemoveFileQuietly(const std::string& path);

// Whether a file, not a folder, is at the path.
bool RegularFileExists(const std::string& path);
