// Starting the companion application.
#pragma once

#include <string>

// Runs the start command for each place the application may be installed, then for its bare
// name, until one succeeds, and traces the outcome.
void LaunchKXTolvaneApp();

// The command line that starts the executable at the path (or found by the bare name) with
// the flag that says it was started from Photoshop. Pure text, no platform dependency.
std::string BuildCompanionCommandLine(const std::string& executable);
