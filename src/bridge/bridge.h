// The hand-over of the active document: the scripts that have Photoshop export it, and the
// launch context that tells the companion application where the image is.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Exports the active document to the source path, writes the launch context and traces each
// result. Reports nothing to the caller.
void PreparePhotoshopBridgeContext();

// Has Photoshop save a flattened copy of its active document as a PNG at the target path.
// True when the script ran through and an entry of any kind is at the path afterwards.
bool ExportActivePhotoshopDocumentToPng(const std::string& targetPath);

// Writes the JSX text and a runner script into the bridge folder, runs the runner with
// PowerShell and removes both files again. True exactly when PowerShell exited with 0.
bool RunJsxInPhotoshop(const std::string& jsxText);

// Writes "launch_context.json" naming the source path, with the time of the call.
void WriteLaunchContext(const std::string& sourcePath);

// The texts below are pure byte manipulation with no platform dependency.

// Every single quote doubled, for the body of a PowerShell '...' literal. PowerShell takes the
// typographic single quotes U+2018 to U+201B for quotes as well, so each of them that the text
// holds in the file-API code page is doubled too.
std::string EscapePowerShellString(const std::string& text);

// The texts below are pure byte manipulation with no platform dependency.

// How a code page spells the characters PowerShell takes for a single quote, and which bytes
// begin a two-byte character, so that a quote is only ever recognised where a character starts.
struct SingleQuoteSpelling {
    std::vector<std::string> quotes;
    std::array<bool, 256> leadBytes{};
};

// Doubles every single quote that the spelling names, character by character.
std::string EscapePowerShellStringSpelled(const std::string& text,
                                          const SingleQuoteSpelling& spelling);

// Backslash before every backslash and double quote: the body of a JavaScript "..." literal.
std::string EscapeJsString(const std::string& text);
// Backslash, double quote, line feed and carriage return escaped: the body of a JSON string.
std::string EscapeJsonString(const std::string& text);

// The one-line export script for the target path.
std::string BuildExportScript(const std::string& targetPath);
// The PowerShell program that has Photoshop run the JSX file; takes the path already escaped.
std::string BuildRunnerScript(const std::string& escapedJsxPath);
// The command line that runs the runner script, for the command processor.
std::string BuildPowerShellCommandLine(const std::string& scriptPath);
// The complete launch context file.
std::string BuildLaunchContextText(const std::string& sourcePath, std::int64_t timestampMs);
