#include "trace.h"

#include <chrono>

#include "../locations/locations.h"

namespace {

const char* const kTraceLogNames[] = {"kx_tolvane_filter_trace.log", "plugin_trace.log"};

}  // namespace

std::int64_t CurrentUnixTimeMillis() {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void WriteTrace(const std::string& message) {
    const std::string line = std::to_string(CurrentUnixTimeMillis()) + " " + message + "\n";
    for (const char* name : kTraceLogNames) {
        // Asked anew for each log, so a folder removed in between is made again.
        AppendFileContent(JoinPath(GetBridgeDirectory(), name), line);
    }
}
