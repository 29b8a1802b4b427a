#include "trace.h"

#include "../locations/locations.h"
#include "../platform/clock.h"
#include "../platform/file_io.h"

namespace {

const char* const kTraceLogNames[] = {"kx_tolvane_filter_trace.log", "plugin_trace.log"};

}  // namespace

void WriteTrace(const std::string& message) noexcept {
    try {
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
