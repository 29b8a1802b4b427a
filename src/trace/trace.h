// The trace log: the only record of what the plug-in did.
#pragma once

#include <string>

// Appends "{millis} {message}" and a line feed to both trace logs in the bridge folder. A log
// that the line would carry past 1 MiB is first renamed to "NAME.1" and the line starts a new
// one, so the older lines are there.
// A line that cannot be written to a log (the file will not open, the bridge folder cannot be
// spelled in the file-API code page, memory runs out) is dropped there. Never throws: a
// failure to trace must never change what the caller does next.
void WriteTrace(const std::string& message) noexcept;
