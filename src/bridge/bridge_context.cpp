#include <string>

#include "../locations/locations.h"
#include "../trace/trace.h"
#include "bridge.h"

namespace {

const char kSourceFileName[] = "source_from_photoshop.png";

const char* FlagText(bool flag) {
    return flag ? "1" : "0";
}

}  // namespace

void PreparePhotoshopBridgeContext() {
    const std::string sourcePath = JoinPath(GetBridgeDirectory(), kSourceFileName);
    WriteTrace("PreparePhotoshopBridgeContext source=" + sourcePath);

    const bool exported = ExportActivePhotoshopDocumentToPng(sourcePath);
    WriteTrace(std::string("ExportActivePhotoshopDocumentToPng result=") + FlagText(exported));

    // Written whatever the export gave: the companion application is started either way.
    // Only this run's context counts as there: one from an earlier run would send the
    // companion to the wrong image.
    WriteTrace(std::string("launch_context_exists=") + FlagText(WriteLaunchContext(sourcePath)));
}
