// The command processor: which texts it takes as they stand, and running one.
#pragma once

#include <optional>
#include <string>

// Whether the command processor would take the text, placed between double quotes in a
// command line, exactly as it stands: false when it holds a double quote (which would end the
// quoting), a carriage return or line feed (which end the command), or a %NAME% that it would
// replace because NAME, up to any ':', is a defined or built-in variable.
bool IsLiteralForCommandProcessor(const std::string& text);

// The system folder (GetSystemDirectoryW), where the command processor runs and where the
// programs it is given by their full path live, as narrow text in the file-API code page.
// Nothing, and `error` set, when the call fails or the code page cannot spell the folder.
std::optional<std::string> GetSystemFolder(unsigned long& error);

// How a run of the command processor ended.
struct CommandProcessorRun {
    enum class Outcome {
        kExited,    // it ended by itself: exitCode holds its status
        kTimedOut,  // the bound passed: ended, with what it started, or left running (below)
        kFailed,    // it could not be started or waited for: failedCall and error say why
    };
    Outcome outcome = Outcome::kFailed;
    unsigned long exitCode = 0;
    const char* failedCall = "";
    unsigned long error = 0;
    // kOutliveIt only: the caller's job lets no process leave it, so the command processor,
    // and what it starts, were started inside it; breakawayError is what the attempt to leave
    // it gave.
    bool leftInCallersJob = false;
    unsigned long breakawayError = 0;
};

// What becomes of the programs the command starts when the command processor is ended.
enum class StartedPrograms {
    kEndWithIt,  // held in a job with it, and ended with it when the bound passes
    kOutliveIt,  // the command starts a program that must keep running: the command processor
                 // is started outside the caller's job where the job allows it, so that it and
                 // what it starts outlive the caller, and when the bound passes it is only no
                 // longer waited for
};

// Runs the text through the command processor with the command line "%ComSpec% /d /v:off /c
// TEXT" and waits at most `timeoutMs` for it (INFINITE: until it ends). ComSpec is taken only
// when it is an absolute path; otherwise, and when it names nothing that can be started or a
// file that is no program, cmd.exe in the system folder runs instead. Unlike `system`, which
// gives "%ComSpec% /c TEXT", it runs no AutoRun command and leaves delayed expansion off
// whatever the registry says, opens no console window, starts in the system folder rather
// than the caller's current one, and tells the command processor not to look for programs in
// its current folder (NoDefaultCurrentDirectoryInExePath=1), so that a program planted next to
// the user's documents is never found before the one on PATH. The caller's own environment
// and current folder are left as they are. The text is narrow in the file-API code page; a
// text that is invalid there throws std::system_error.
CommandProcessorRun RunCommandProcessor(const std::string& text, unsigned long timeoutMs,
                                        StartedPrograms startedPrograms);
