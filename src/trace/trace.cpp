#include "trace.h"

#include <windows.h>

#include "../locations/locations.h"
#include "../platform/clock.h"
#include "../platform/file_io.h"

namespace {

const char* const kTraceLogNames[] = {"kx_tolvane_filter_trace.log", "plugin_trace.log"};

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
                AppendFileContent(JoinPath(GetBridgeDirectory(), name), line);
            } catch (...) {
                // This log misses the line; the other is still tried.
            }
        }
    } catch (...) {
        // Not even the line could be built: memory is exhausted.
    }
}
