#include "command_processor.h"

#include <windows.h>

#include <string.h>

#include "code_page.h"
#include "environment.h"
#include "handles.h"
#include "name_compare.h"

namespace {

// Names the command processor expands though they are in no environment, and the one that
// RunCommandProcessor adds to the environment it hands the command processor.
const char* const kCommandProcessorDynamicVariables[] = {"CD",
                                                         "DATE",
                                                         "TIME",
                                                         "RANDOM",
                                                         "ERRORLEVEL",
                                                         "CMDEXTVERSION",
                                                         "CMDCMDLINE",
                                                         "HIGHESTNUMANODENUMBER",
                                                         "__CD__",
                                                         "__APPDIR__",
                                                         "NoDefaultCurrentDirectoryInExePath"};

bool IsCommandProcessorVariable(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    // =ExitCode, =ExitCodeAscii and the current folders of the drives (=C:, =D:, ...) all
    // begin with '=', and no ordinary variable can.
    if (name[0] == '=') {
        return true;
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
        // A ':' ends the name and starts a substring or substitution; in =C: it is the name's.
        const std::string name = reference.empty() || reference[0] == '='
                                     ? reference
                                     : reference.substr(0, reference.find(':'));
        if (IsCommandProcessorVariable(name)) {
            return false;
        }
    }
    return true;
}

namespace {

const wchar_t kNoCurrentFolderSearch[] = L"NoDefaultCurrentDirectoryInExePath";

bool NameIs(const std::wstring& entry, const wchar_t* name) {
    const size_t length = std::char_traits<wchar_t>::length(name);
    return entry.size() > length && entry[length] == L'=' &&
           SameNameIgnoringCase(entry.c_str(), length, name, length);
}

// This process's environment with the one variable set, for the child alone. The block stays
// sorted by name, as Windows keeps it; the drive entries ("=C:=C:\...") sort first.
bool ChildEnvironment(std::wstring& block) {
    const UniqueEnvironmentStrings current(GetEnvironmentStringsW());
    if (current.get() == nullptr) {
        return false;
    }
    const std::wstring added = std::wstring(kNoCurrentFolderSearch) + L"=1";
    bool placed = false;
    block.clear();
    for (const wchar_t* entry = current.get(); *entry != L'\0';) {
        const std::wstring text(entry);
        entry += text.size() + 1;
        if (NameIs(text, kNoCurrentFolderSearch)) {
            continue;
        }
        if (!placed && text[0] != L'=' &&
            CompareStringOrdinal(text.c_str(), -1, added.c_str(), -1, TRUE) == CSTR_GREATER_THAN) {
            block += added;
            block += L'\0';
            placed = true;
        }
        block += text;
        block += L'\0';
    }
    if (!placed) {
        block += added;
        block += L'\0';
    }
    block += L'\0';
    return true;
}

bool SystemFolder(std::wstring& folder) {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    if (length == 0) {
        return false;
    }
    // Too long a folder is told by its length alone.
    if (length >= MAX_PATH) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    folder.assign(buffer, length);
    return true;
}

// ComSpec as the C runtime's `system` takes it, but only when it names its file outright: a
// bare "cmd.exe" would be looked for in the host's current folder first, and "C:cmd.exe" in
// the current folder of drive C:, where a planted one waits.
std::wstring CommandProcessorPath(const std::wstring& systemCommandProcessor) {
    const std::optional<std::wstring> comspec = GetPresentWideEnvironmentValue("ComSpec");
    return comspec && IsAbsolutePath(*comspec) ? *comspec : systemCommandProcessor;
}

CommandProcessorRun Failed(const char* call, DWORD error) {
    CommandProcessorRun run;
    run.outcome = CommandProcessorRun::Outcome::kFailed;
    run.failedCall = call;
    run.error = error;
    return run;
}

// Ended processes take a moment to go; waits a short while until the job holds none. The
// wait is a courtesy to whoever looks next: the processes are ended either way, so a job that
// cannot be asked, or is slow to empty, only ends the wait.
void WaitUntilJobIsEmpty(HANDLE job) {
    for (int waited = 0; waited < 5000; waited += 20) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting,
                                       sizeof accounting, nullptr) ||
            accounting.ActiveProcesses == 0) {
            return;
        }
        Sleep(20);
    }
}

bool StartSuspended(const std::wstring& application, const std::wstring& command,
                    std::wstring& environment, const std::wstring& currentFolder, DWORD jobFlags,
                    UniqueProcess& process) {
    // /d: no AutoRun command from the registry runs first (a conda or clink set-up prints,
    // changes folders, takes seconds). /v:off: a "!" in a folder name stays a "!" even where
    // the registry turns delayed expansion on.
    std::wstring commandLine = application + L" /d /v:off /c " + command;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Suspended, so that it is in the job before it can start anything of its own.
    if (!CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | jobFlags,
                        &environment[0], currentFolder.c_str(), &startup, &info)) {
        return false;
    }
    process = UniqueProcess(info);
    return true;
}

// Launchers, virtualisation layers and management agents run the host in a job, some with
// kill-on-close: what must outlive the host leaves that job. A job that allows no leaving
// refuses the flag with ERROR_ACCESS_DENIED; then it is started inside the job all the same,
// and `run` says so. (Outside any job the flag does nothing.)
bool StartOutsideCallersJob(const std::wstring& application, const std::wstring& command,
                            std::wstring& environment, const std::wstring& currentFolder,
                            UniqueProcess& process, CommandProcessorRun& run) {
    if (StartSuspended(application, command, environment, currentFolder, CREATE_BREAKAWAY_FROM_JOB,
                       process)) {
        return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED) {
        return false;
    }
    if (!StartSuspended(application, command, environment, currentFolder, 0, process)) {
        return false;
    }
    run.leftInCallersJob = true;
    run.breakawayError = error;
    return true;
}

bool Start(const std::wstring& application, const std::wstring& command, std::wstring& environment,
           const std::wstring& currentFolder, StartedPrograms startedPrograms,
           UniqueProcess& process, CommandProcessorRun& run) {
    if (startedPrograms == StartedPrograms::kOutliveIt) {
        return StartOutsideCallersJob(application, command, environment, currentFolder, process,
                                      run);
    }
    return StartSuspended(application, command, environment, currentFolder, 0, process);
}

}  // namespace

std::optional<std::string> GetSystemFolder(unsigned long& error) {
    std::wstring folder;
    if (!SystemFolder(folder)) {
        error = GetLastError();
        return std::nullopt;
    }
    std::optional<std::string> narrow = NarrowFileApiTextExactly(folder);
    if (!narrow) {
        error = ERROR_NO_UNICODE_TRANSLATION;
    }
    return narrow;
}

CommandProcessorRun RunCommandProcessor(const std::string& text, unsigned long timeoutMs,
                                        StartedPrograms startedPrograms) {
    const std::wstring command = WidenFileApiText(text);
    std::wstring systemFolder;
    if (!SystemFolder(systemFolder)) {
        return Failed("GetSystemDirectoryW", GetLastError());
    }
    std::wstring environment;
    if (!ChildEnvironment(environment)) {
        return Failed("GetEnvironmentStringsW", GetLastError());
    }
    const std::wstring systemCommandProcessor = systemFolder + L"\\cmd.exe";
    const std::wstring application = CommandProcessorPath(systemCommandProcessor);

    CommandProcessorRun run;
    UniqueProcess process;
    if (!Start(application, command, environment, systemFolder, startedPrograms, process, run)) {
        const DWORD error = GetLastError();
        // As the C runtime does, a ComSpec that is not there, or may not be run, gives way to
        // the system's own command processor; so does one that is there but is no program.
        const bool fallBack = application != systemCommandProcessor &&
                              (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                               error == ERROR_ACCESS_DENIED || error == ERROR_BAD_EXE_FORMAT);
        if (!fallBack) {
            return Failed("CreateProcessW", error);
        }
        if (!Start(systemCommandProcessor, command, environment, systemFolder, startedPrograms,
                   process, run)) {
            return Failed("CreateProcessW", GetLastError());
        }
    }

    UniqueHandle job;
    if (startedPrograms == StartedPrograms::kEndWithIt) {
        job.reset(CreateJobObjectW(nullptr, nullptr));
        // The job's last handle is ours: whatever is still in the job when it closes goes with
        // it, when this returns and, should the host's process end first, when the system
        // closes it then. A PowerShell left behind by a host that was closed would start the
        // host again through its automation. Where the limit cannot be set, the job still
        // serves the bound.
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job && !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                            sizeof limits)) {
            // Nothing is lost but the ending with the host; the bound still holds.
        }
        // Where the process cannot join a job of ours (Windows 7 lets a process that is in a
        // job already, as the host may be, join no other), it runs all the same: the bound
        // then ends the command processor alone.
        if (job && !AssignProcessToJobObject(job.get(), process.process.get())) {
            job.reset();
        }
    }
    if (ResumeThread(process.thread.get()) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        // It never ran; ending it can only fail if it is gone already.
        TerminateProcess(process.process.get(), 1);
        return Failed("ResumeThread", error);
    }

    switch (WaitForSingleObject(process.process.get(), timeoutMs)) {
        case WAIT_OBJECT_0: {
            DWORD status = 0;
            if (!GetExitCodeProcess(process.process.get(), &status)) {
                return Failed("GetExitCodeProcess", GetLastError());
            }
            run.outcome = CommandProcessorRun::Outcome::kExited;
            run.exitCode = status;
            return run;
        }
        case WAIT_TIMEOUT:
            run.outcome = CommandProcessorRun::Outcome::kTimedOut;
            // What it started must live; ending the command processor now could only cut a
            // start short that is still at work (a box the user has not answered yet), and
            // the caller would then start the program a second time.
            if (startedPrograms == StartedPrograms::kOutliveIt) {
                return run;
            }
            if (job && TerminateJobObject(job.get(), 1)) {
                WaitUntilJobIsEmpty(job.get());
            } else if (!TerminateProcess(process.process.get(), 1)) {
                return Failed("TerminateProcess", GetLastError());
            }
            return run;
        default: {
            const DWORD error = GetLastError();
            TerminateProcess(process.process.get(), 1);
            return Failed("WaitForSingleObject", error);
        }
    }
}
