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

// The body of a JavaScript "..." literal in printable ASCII alone: a backslash before every
// backslash and double quote, and every other UTF-16 code unit outside 0x20-0x7E as \uXXXX (a
// character beyond the Basic Multilingual Plane is two of them, its surrogates).
std::string EscapeJsString(const std::u16string& text);
// Backslash, double quote, line feed and carriage return escaped: the body of a JSON string.
std::string EscapeJsonString(const std::string& text);

// The one-line export script for the target path, given as UTF-16; the script is ASCII.
std::string BuildExportScript(const std::u16string& targetPath);
// The automation names the export knows, the newest versioned one first, the unversioned one
// last: which version that one reaches is up to the registry.
std::vector<std::string> KnownPhotoshopProgIds();
// The PowerShell program that has Photoshop run the JSX file; takes the path already escaped
// and the ProgIDs to try, in order, each of letters, digits and dots only.
std::string BuildRunnerScript(const std::string& escapedJsxPath,
                              const std::vector<std::string>& progIds);
// The command line that runs the runner script with the PowerShell program at that full path,
// for the command processor.
std::string BuildPowerShellCommandLine(const std::string& powerShellPath,
                                       const std::string& scriptPath);
// The complete launch context file.
std::string BuildLaunchContextText(const std::string& sourcePath, std::int64_t timestampMs);
