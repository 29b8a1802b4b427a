// Every text the bridge generates: pure byte manipulation, the same on any machine.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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
// The automation names the export knows, the newest versioned one first, the unversioned one
// last: which version that one reaches is up to the registry.
std::vector<std::string> KnownPhotoshopProgIds();
// The PowerShell program that has Photoshop run the JSX file; takes the path already escaped
// and the ProgIDs to try, in order, each of letters, digits and dots only.
std::string BuildRunnerScript(const std::string& escapedJsxPath,
                              const std::vector<std::string>& progIds);
// The command line that runs the runner script, for the command processor.
std::string BuildPowerShellCommandLine(const std::string& scriptPath);
// The complete launch context file.
std::string BuildLaunchContextText(const std::string& sourcePath, std::int64_t timestampMs);
