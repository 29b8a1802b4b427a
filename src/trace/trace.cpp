#include "trace.h"

#include <windows.h>

#include <cstdint>

#include "../locations/locations.h"
#include "../platform/clock.h"
#include "../platform/file_io.h"

namespace {

const char* const kTraceLogNames[] = {"kx_tolvane_filter_trace.log", "plugin_trace.log"};
// The logs live in the roaming profile, which is copied at every sign-in, and support needs
// only the recent lines: each keeps at most this much, and the lines before it in "NAME.1".
constexpr std::uint64_t kTraceLogLimitBytes = 1024 * 1024;

// The hand-over traces from a thread of its own while the host's thread traces its calls; one
// writer at a time keeps the two logs' lines in the same order. Constant-initialised, so
// loading the library runs no code for it.
SRWLOCK traceLock = SRWLOCK_INIT;

class TraceLockHeld {
  public:
    TraceLockHeld() { AcquireSRWLockExclusive(&traceLock); }
    ~TraceLockHeld() { ReleaseSRWLockExclusive(&traceLock); }
    TraceLockHeld(const TraceLockHeld&) = delete;
    TraceLockHeld& operator=(const TraceLockHeld&) = delete;
};

}  // namespace

void WriteTrace(const std::string& message) noexcept {
    try {
        const TraceLockHeld held;
        const std::string line = std::to_string(CurrentUnixTimeMillis()) + " " + message + "\n";
        for (const char* name : kTraceLogNames) {
            try {
                // Asked anew for each log, so a folder removed in between is made again.
                AppendFileContentKeepingSmall(JoinPath(GetBridgeDirectory(), name), line,
                                              kTraceLogLimitBytes);
            } catch (...) {
                // This log misses the line; the other is still tried.
            }
        }
    } catch (...) {
        // Not even the line could be built: memory is exhausted.
    }
}
