// The append-only trace log: the only record of what the plug-in did.
#pragma once

#include <string>

// Appends "{millis} {message}" and a line feed to both trace logs in the bridge folder.
// A log that cannot be opened is passed over silently.
void WriteTrace(const std::string& message);
