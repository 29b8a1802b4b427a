#include "trace.h"

#include <chrono>
#include <fstream>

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
        const std::string path = JoinPath(GetBridgeDirectory(), name);
        std::ofstream log(ToFileApiPath(path), std::ios::out | std::ios::app | std::ios::binary);
        if (log) {
            log.write(line.data(), static_cast<std::streamsize>(line.size()));
        }
    }
}
