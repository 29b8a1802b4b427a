// A reference reader for the launch context, for the companion application's developers.
// Portable C++17, no platform headers.
#pragma once

#include <cstdint>
#include <string>

struct LaunchContext {
    std::string sourcePath;      // the path's bytes, in the ANSI code page of the writer
    std::int64_t timestamp = 0;  // ms since 1970-01-01 UTC
};

// Parses the file's bytes. False, with the reason, for an empty or incomplete file or any
// other layout. The plug-in replaces the file whole, so it never leaves one empty or cut
// short: such a file was written by another program, or the system stopped (a crash, lost
// power) before what the plug-in wrote had reached the disk.
bool ParseLaunchContext(const std::string& bytes, LaunchContext& context, std::string& why);

// True when the context was written at most `maxAgeMs` before `nowMs` and not after it.
bool IsFreshLaunchContext(const LaunchContext& context, std::int64_t nowMs,
                          std::int64_t maxAgeMs = 30000);
