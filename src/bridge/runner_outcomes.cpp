#include "runner_outcomes.h"

#include <cstddef>

namespace {

const RunnerOutcome kOutcomes[] = {
    {2, "no Photoshop could be reached",
     "Run the filter again; if it comes back, reinstall or repair Photoshop, which registers its "
     "scripting"},
    {3, "Photoshop stayed busy for 60 s",
     "Close the dialog or let the action finish, then run the filter again (from an action, put "
     "it where no dialog follows at once)"},
    {4, "no document is open in Photoshop",
     "Open the document, make it the active one and run the filter again"},
    {5, "the export script failed in Photoshop",
     "Free disk space, check the bridge folder's permissions; for a very large document, reduce "
     "it first"},
    {6, "PowerShell runs in Constrained Language mode",
     "Ask the administrator to allow scripts from %APPDATA%\\KX_Tolvane\\ps_bridge\\"},
    {1,
     "PowerShell stopped before the runner script's end (a policy refused it, or it could not be "
     "read)",
     "Ask the administrator to allow scripts for this user (an execution policy of RemoteSigned "
     "or less at MachinePolicy/UserPolicy, or none set there)"},
    {9009, "the command processor found no powershell",
     "Check that %SystemRoot%\\System32\\WindowsPowerShell\\v1.0\\powershell.exe exists and starts "
     "from a command prompt (the section For IT below has more)"},
    {0xFFFD0000,
     "PowerShell refused its command line (the script file was not there when it started)",
     "Exclude the bridge folder's two scripts from quarantine (the section For IT below has more)"},
};

const RunnerOutcome kAnyOther = {
    0, "PowerShell ended abnormally",
    "Run the filter again; if it comes back, note the number for support"};

}  // namespace

const RunnerOutcome* RunnerOutcomes(size_t& count) {
    count = sizeof kOutcomes / sizeof kOutcomes[0];
    return kOutcomes;
}

const RunnerOutcome& RunnerOutcomeOf(unsigned long code) {
    for (const RunnerOutcome& outcome : kOutcomes) {
        if (outcome.code == code) {
            return outcome;
        }
    }
    return kAnyOther;
}
