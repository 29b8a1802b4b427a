#include <cstdint>
#include <string>

#include "../locations/locations.h"
#include "../platform/clock.h"
#include "../platform/file_io.h"
#include "../trace/trace.h"
#include "bridge.h"
#include "script_texts.h"

bool WriteLaunchContext(const std::string& sourcePath) {
    // The time stamp is taken before the path is resolved or the file opened.
    const std::int64_t timestamp = CurrentUnixTimeMillis();
    // The companion may read the file at any moment, so it is replaced whole or not at all.
    unsigned long error = 0;
    if (ReplaceFileContentAtomically(GetLaunchContextPath(),
                                     BuildLaunchContextText(sourcePath, timestamp), &error)) {
        return true;
    }
    WriteTrace("WriteLaunchContext could not put the launch context in place: error=" +
               std::to_string(error));
    return false;
}
