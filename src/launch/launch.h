// Starting the companion application.
#pragma once

// Runs the start command for each place the application may be installed, then for its bare
// name, until one succeeds, and traces the outcome and why each attempt before it failed.
void LaunchKXTolvaneApp();
