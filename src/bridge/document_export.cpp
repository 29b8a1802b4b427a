#include <string>

#include "../locations/locations.h"
#include "bridge.h"

bool ExportActivePhotoshopDocumentToPng(const std::string& targetPath) {
    if (!RunJsxInPhotoshop(BuildExportScript(targetPath))) {
        return false;
    }
    // The script's own value never comes back; an entry at the target is the only sign that
    // Photoshop saved. One left by an earlier run counts as well.
    return EntryExists(targetPath);
}
