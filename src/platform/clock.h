// The wall clock that the trace log and the launch context stamp their lines with.
#pragma once

#include <cstdint>

// Wall-clock time in whole milliseconds since 1970-01-01 UTC, truncated toward zero.
std::int64_t CurrentUnixTimeMillis();
