#include "command_processor.h"

#include <windows.h>

#include <string.h>

namespace {

// Names the command processor expands though they are in no environment.
const char* const kCommandProcessorDynamicVariables[] = {
    "CD",         "DATE",          "TIME",       "RANDOM",
    "ERRORLEVEL", "CMDEXTVERSION", "CMDCMDLINE", "HIGHESTNUMANODENUMBER"};

bool IsCommandProcessorVariable(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (const char* dynamic : kCommandProcessorDynamicVariables) {
        if (_stricmp(name.c_str(), dynamic) == 0) {
            return true;
        }
    }
    // The command processor sees the process environment block, not the C runtime's copy.
    SetLastError(ERROR_SUCCESS);
    char probe[1];
    return GetEnvironmentVariableA(name.c_str(), probe, 0) > 0 ||
           GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace

bool IsLiteralForCommandProcessor(const std::string& text) {
    if (text.find_first_of("\"\r\n") != std::string::npos) {
        return false;
    }
    // The command processor scans from left to right: at each % it looks for the next one, and
    // when the name between does not resolve it keeps the first % as text and scans on from
    // the second, which may open a reference of its own.
    for (size_t open = text.find('%'); open != std::string::npos; open = text.find('%', open + 1)) {
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos) {
            break;
        }
        const std::string reference = text.substr(open + 1, close - open - 1);
        if (IsCommandProcessorVariable(reference.substr(0, reference.find(':')))) {
            return false;
        }
    }
    return true;
}
