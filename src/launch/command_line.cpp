// Kept free of platform headers: it is only bytes.

#include <string>

#include "launch_candidates.h"

std::string BuildCompanionCommandLine(const std::string& executable) {
    // The empty title keeps start from taking the quoted path for the window's title.
    return "start \"\" \"" + executable + "\" --kx-from-photoshop >NUL 2>&1";
}
