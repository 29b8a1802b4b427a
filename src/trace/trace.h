// The append-only trace log: the only record of what the plug-in did.
#pragma once

#include <string>

// Appends "{millis} {message}" and a line feed to both trace logs in the bridge folder.
// A line that cannot be written to a log (the file will not open, the bridge folder cannot be
// spelled in the file-API code page, memory runs out) is dropped there. Never throws: a
// failure to trace must never change what the caller does next.
void WriteTrace(const std::string& message) noexcept;
