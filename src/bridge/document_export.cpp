#include <string>

#include "../platform/code_page.h"
#include "../platform/file_io.h"
#include "../trace/trace.h"
#include "bridge.h"
#include "script_texts.h"

std::string ExportScriptForTarget(const std::string& targetPath) {
    const std::wstring wide = WidenFileApiText(targetPath);
    // On Windows a wchar_t is one UTF-16 code unit.
    return BuildExportScript(std::u16string(wide.begin(), wide.end()));
}

bool ExportActivePhotoshopDocumentToPng(const std::string& targetPath) {
    // The script's own value never comes back, so the file at the target is the only sign
    // that Photoshop saved. An image an earlier run left there must not pass for this run's:
    // it goes first. One that will not go (a folder, a file held open) would stand in the
    // way of the save as well, so Photoshop is not asked at all.
    unsigned long error = 0;
    if (!RemoveFileIfPresent(targetPath, &error)) {
        WriteTrace("ExportActivePhotoshopDocumentToPng could not remove the earlier image: error=" +
                   std::to_string(error));
        return false;
    }
    if (RunJsxInPhotoshop(ExportScriptForTarget(targetPath))) {
        if (RegularFileExists(targetPath)) {
            return true;
        }
        // The script ran through and saved nothing here: no document was open, or the save
        // went elsewhere.
        WriteTrace(
            "ExportActivePhotoshopDocumentToPng script ran but no image is at the source path");
    }
    // A failed run may still have left part of a save behind; an image at the target then
    // always means a whole export.
    RemoveFileQuietly(targetPath);
    return false;
}
