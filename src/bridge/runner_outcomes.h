// What each exit status of the runner script (and of the PowerShell and command processor that
// run it) means, in one table: the trace words a status with the cause, and the user's guide
// (docs/troubleshooting.md) gives the same words and the same advice for each. The runner
// script's text sets the statuses 2 to 6; 1 and 0xFFFD0000 are PowerShell's own, 9009 the
// command processor's. Status 0, the script ran, is no failure and has no row.
#pragma once

#include <cstddef>

struct RunnerOutcome {
    unsigned long code;
    // The cause in words, as the trace line "RunJsxInPhotoshop exit=N: CAUSE" gives it.
    const char* cause;
    // What the user can do about it.
    const char* remedy;
};

// Every status that has a meaning of its own, in the order the guide lists them.
const RunnerOutcome* RunnerOutcomes(size_t& count);

// The row for the status; for a status none of the rows names, the row that stands for any
// other (its code is 0).
const RunnerOutcome& RunnerOutcomeOf(unsigned long code);
