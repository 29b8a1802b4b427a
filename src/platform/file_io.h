// Whole-file writes, removal and existence checks by narrow path. Every path goes through the
// file-API code page, which can throw std::system_error; nothing else here throws.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Creates or truncates the file and writes the bytes (default sharing). True only when every
// byte was written and the file closed without error; a file that was opened but could not be
// written whole is removed again, so that nobody takes a part for the whole.
bool ReplaceFileContent(const std::string& path, const std::string& bytes);

// Writes the bytes to a temporary file beside the path ("{path}.tmp"), then moves it over the
// path in one step. A reader finds the old content or the new, never a part of either. True
// when the new content is in place; on any failure the temporary file is removed, what was at
// the path is left as it was and `error`, where given, receives the failed call's code.
bool ReplaceFileContentAtomically(const std::string& path, const std::string& bytes,
                                  unsigned long* error = nullptr);

// Writes all the bytes through the open handle, in as many calls as it takes. False, with the
// failed call's code as the last error, when one fails or writes nothing.
bool WriteAll(HANDLE file, const std::string& bytes);

// Appends the bytes to the file, creating it if missing; each write lands at the end of the
// file as it is at that moment, whoever else appends. True when all was written and closed.
bool AppendFileContent(const std::string& path, const std::string& bytes);

// Appends as AppendFileContent does, but keeps the file at most `limit` bytes long: when the
// bytes would carry a file that holds anything past it, the file is first renamed to
// "{path}.1", replacing an older one, and the bytes start a new file. When the rename fails
// they are appended all the same. A writer that appends at the moment another renames may
// still put its bytes at the end of the renamed file; none are lost.
bool AppendFileContentKeepingSmall(const std::string& path, const std::string& bytes,
                                   std::uint64_t limit);

// Removes the file if it is there, read-only or not. True when nothing is at the path
// afterwards; false when an entry stays (a folder, a file held open without delete sharing, no
// right to remove it), and `why`, where given, receives the code that says which
// (ERROR_DELETE_PENDING: removed, but held open by someone who shares deletion).
bool RemoveFileIfPresent(const std::string& path, unsigned long* why = nullptr);

// Removes the file if it can; a file that is gone already or will not go is passed over.
void RemoveFileQuietly(const std::string& path);

// Whether a file, not a folder, is at the path.
bool RegularFileExists(const std::string& path);
