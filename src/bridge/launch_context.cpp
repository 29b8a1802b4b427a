#include <cstdint>
#include <string>

#include "../locations/locations.h"
#include "../platform/clock.h"
#include "../platform/file_io.h"
#include "bridge.h"
#include "script_texts.h"

void WriteLaunchContext(const std::string& sourcePath) {
    // The time stamp is taken before the path is resolved or the file opened.
    const std::int64_t timestamp = CurrentUnixTimeMillis();
    // A file that cannot be opened leaves an earlier context as it was.
    ReplaceFileContent(GetLaunchContextPath(), BuildLaunchContextText(sourcePath, timestamp));
}
