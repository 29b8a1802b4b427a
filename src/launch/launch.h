// Starting the companion application.
#pragma once

// Runs the start command for each place the application is installed, then for the full path
// its bare name leads to, until one succeeds, and traces the outcome and why each attempt
// before it failed. Where it is found nowhere, no start runs.
void LaunchKXTolvaneApp();
