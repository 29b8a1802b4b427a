#include <cstdint>
#include <string>

#include "../locations/locations.h"
#include "../trace/trace.h"
#include "bridge.h"

void WriteLaunchContext(const std::string& sourcePath) {
    // The time stamp is taken before the path is resolved or the file opened.
    const std::int64_t timestamp = CurrentUnixTimeMillis();
    // A file that cannot be opened leaves an earlier context as it was.
    ReplaceFileContent(GetLaunchContextPath(), BuildLaunchContextText(sourcePath, timestamp));
}
