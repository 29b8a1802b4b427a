// The append-only trace log: the only record of what the plug-in did.
#pragma once

#include <cstdint>
#include <string>

// Appends "{millis} {message}" and a line feed to both trace logs in the bridge folder.
// A log that cannot be opened is passed over silently.
void WriteTrace(const std::string& message);

// Wall-clock time in whole milliseconds since 1970-01-01 UTC, truncated toward zero.
std::int64_t CurrentUnixTimeMillis();
