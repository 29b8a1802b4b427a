#include <string>

#include "../platform/file_io.h"
#include "bridge.h"
#include "script_texts.h"

bool ExportActivePhotoshopDocumentToPng(const std::string& targetPath) {
    if (!RunJsxInPhotoshop(BuildExportScript(targetPath))) {
        return false;
    }
    // The script's own value never comes back; an entry at the target is the only sign that
    // Photoshop saved. One left by an earlier run counts as well.
    return EntryExists(targetPath);
}
