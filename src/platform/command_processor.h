// The command processor: which texts it takes as they stand.
#pragma once

#include <string>

// Whether the command processor would take the text, placed between double quotes in a
// command line, exactly as it stands: false when it holds a double quote (which would end the
// quoting), a carriage return or line feed (which end the command), or a %NAME% that it would
// replace because NAME, up to any ':', is a defined or built-in variable.
bool IsLiteralForCommandProcessor(const std::string& text);
