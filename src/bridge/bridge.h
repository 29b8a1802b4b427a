// The hand-over of the active document: the scripts that have Photoshop export it, and the
// launch context that tells the companion application where the image is.
#pragma once

#include <string>

// Exports the active document to the source path, writes the launch context and traces each
// result. Reports nothing to the caller.
void PreparePhotoshopBridgeContext();

// Has Photoshop save a flattened copy of its active document as a PNG at the target path.
// Removes a file an earlier run left there first. True only when the script ran through and
// this run's file is at the path afterwards; after a false result no file is there. Traces why
// an earlier file would not go, and a script that ran through without leaving an image.
bool ExportActivePhotoshopDocumentToPng(const std::string& targetPath);

// The export script for the target path, which is narrow text in the file-API code page; the
// script names it by its characters, in ASCII alone. Throws std::system_error when the path's
// bytes are invalid in that code page.
std::string ExportScriptForTarget(const std::string& targetPath);

// Writes the JSX text and a runner script into the bridge folder, runs the runner with
// PowerShell and removes both files again. The runner asks only this Photoshop's own
// automation names when the registry tells them (traced), every known one otherwise. True
// exactly when PowerShell exited with 0; any other end (its exit status in words, a time-out,
// a command processor that would not run) is traced.
bool RunJsxInPhotoshop(const std::string& jsxText);

// Replaces "launch_context.json" whole with one naming the source path and the time of the
// call. True when this call's context is in place; otherwise the file is as it was and the
// error that stopped it is traced.
bool WriteLaunchContext(const std::string& sourcePath);

// Every single quote doubled, for the body of a PowerShell '...' literal. PowerShell takes the
// typographic single quotes U+2018 to U+201B for quotes as well, so each of them that the text
// holds is doubled too. Which bytes spell them depends on this process's code pages, so the
// result does as well.
std::string EscapePowerShellString(const std::string& text);
