// Shared ground for the tests: programs beside the test, private temporary folders, an
// environment that is put back afterwards, child processes with captured output.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

namespace fs = std::filesystem;

// The folder of the running test program; the plug-in and the stand-ins are built beside it.
fs::path BinDir();
// The plug-in beside the tests, or the one KX_TEST_PLUGIN names.
fs::path PluginPath();
fs::path HostPath();

// A fresh folder under the temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    // The path as narrow text; temporary folders are ASCII here, so any code page agrees.
    std::string narrow() const { return path_.string(); }

  private:
    fs::path path_;
};

// Changes environment variables of this process (and so of its children) and puts every one
// back as it was on destruction.
class EnvOverride {
  public:
    EnvOverride() = default;
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);
    // Set to the empty text: children see the variable, present but empty. (The C runtime of
    // this process cannot hold an empty value and sees it unset.)
    void SetEmpty(const std::string& name);
    // Sets the variable as wide text in the process environment and the C runtime's copies,
    // which derive their narrow text from it.
    void SetWide(const std::string& name, const std::wstring& value);

  private:
    void Remember(const std::string& name);
    std::map<std::string, std::optional<std::string>> saved_;
};

// Windows PowerShell where the system keeps it: the system folder's
// WindowsPowerShell\v1.0\powershell.exe. scripts/env.sh puts the stand-in there, in place of
// Wine's own (which does nothing and exits with 0).
fs::path SystemPowerShell();

// Every variable the plug-in reads, pointed into a private folder or removed, so that no test
// ever reaches the real user folders. The stand-in PowerShell records into state(); no
// stand-in Photoshop answers until a test says so.
class IsolatedEnvironment {
  public:
    IsolatedEnvironment();
    const TempDir& root() const { return root_; }
    fs::path state() const { return root_.path() / "state"; }
    // PATH: `extraFolder` if any, then the original.
    void SetSearchPath(const std::string& extraFolder);
    std::string appData() const;    // APPDATA, not created beforehand
    std::string bridgeDir() const;  // where the plug-in's bridge folder must be
    fs::path bridgePath() const { return fs::path(bridgeDir()); }
    EnvOverride& env() { return env_; }
    // The stand-in Photoshop: which ProgIDs yield an object ("*": all, "": none) and whether a
    // document is open.
    void SetPhotoshop(const std::string& answering, bool documentOpen);
    // Copies the stand-in companion into the folder "on-path" below the root and searches that
    // folder first. Returns the folder.
    std::string PutCompanionOnPath();
    // The full path of the companion that PutCompanionOnPath puts there.
    std::string companionOnPath() const;

  private:
    TempDir root_;
    EnvOverride env_;
    std::string originalPath_;
};

// A registry of the test's own, the key HKCU\Software\KX_Tolvane_Test_{pid}_{n}: a key in it
// stands in for HKEY_CURRENT_USER and one for HKEY_LOCAL_MACHINE, for the stand-in host
// (HostOptions::userRegistry, machineRegistry) or for this process (UseInThisProcess), so that
// no test sees another's App Paths, nor leaves one behind for the rest of the prefix. Removed at
// the end.
class PrivateRegistry {
  public:
    enum class Hive { kUser, kMachine };
    PrivateRegistry();
    ~PrivateRegistry();
    PrivateRegistry(const PrivateRegistry&) = delete;
    PrivateRegistry& operator=(const PrivateRegistry&) = delete;
    // Below HKEY_CURRENT_USER: its "user" and "machine" keys are the two stand-ins.
    const std::wstring& root() const { return root_; }
    // Sets a value of the App Paths key for KX_Tolvane.exe in the hive's stand-in (the default
    // value when `name` is null), creating the key. Text types are stored with their
    // terminator, other types as the text's bytes alone.
    void SetAppPathsValue(Hive hive, const wchar_t* name, unsigned long type,
                          const std::wstring& text);
    // From here until destruction this process reads the stand-ins for both hives.
    void UseInThisProcess();

  private:
    std::wstring root_;
    void* user_ = nullptr;
    void* machine_ = nullptr;
    bool overridden_ = false;
};

struct ProcessResult {
    unsigned long exitCode = 0;
    std::string output;  // standard output, as bytes
};

// What the stand-in host printed: its answers to the calls in `output`, as before, and apart
// from them how long each call held its thread and how each filter run's unload went.
struct HostResult : ProcessResult {
    std::vector<double> heldMs;        // per call, in call order
    std::vector<std::string> unloads;  // per run: "unloaded ms=M" or "unload timed out ms=M"
    // Every run's plug-in was unloaded within the host's bound: its hand-overs are over.
    bool AllUnloaded() const;
    // How long after the host freed the plug-in of that run it was unloaded (or it gave up).
    double UnloadMs(size_t run = 0) const;
};

// Whether the process with that id has ended (or no process has the id).
bool ProcessHasEnded(unsigned long id);

// Runs a command line, waits for it and captures its standard output.
ProcessResult RunProcess(const std::wstring& commandLine, const fs::path& currentFolder = {});

struct HostOptions {
    // The host switches its file APIs to the OEM code page before it loads the plug-in.
    bool oemFileApis = false;
    // Variables the host sets as wide text before it loads the plug-in, as Windows sets a
    // user's folders when a process starts.
    std::vector<std::pair<std::string, std::wstring>> environment;
    // The host's current folder; the test's own when empty.
    fs::path currentFolder;
    // The host reads a PrivateRegistry's stand-in for HKEY_CURRENT_USER, for
    // HKEY_LOCAL_MACHINE, or both (its root()). Under Wine, no automation call reaches a host
    // whose HKEY_LOCAL_MACHINE is replaced: the export then finds no Photoshop.
    std::wstring userRegistry;
    std::wstring machineRegistry;
    // The host prints its current folder and NoDefaultCurrentDirectoryInExePath at the end.
    bool reportProcess = false;
    // When set, the host ends this long after its calls, as one that is closed: it neither
    // frees the plug-in nor waits for its hand-overs.
    std::optional<unsigned> exitAfterMs;
    // When set, the host goes on serving its automation this long after its last run, as a
    // Photoshop that stays open does.
    std::optional<unsigned> stayMs;
    // DLL!FUNCTION=ERROR[:COUNT]: that import of the plug-in fails with ERROR, for its first
    // COUNT calls or all of them, as Windows fails the call.
    std::string failImport;
};

// Runs the stand-in host on the plug-in with the given calls ("3", "1:r", ...). The host
// serves the automation as the real one does and returns once the plug-in it freed after the
// calls is unloaded, that is once every hand-over it started is over.
HostResult RunHost(const std::vector<std::string>& calls, const HostOptions& options = {});
// The host's report lines taken out of its output, for runs started by other means.
HostResult SplitHostOutput(const ProcessResult& run);

// The stand-in host serving its automation alone, as a host with no plug-in call under way,
// for tests that run the bridge's steps in their own process. It is configured by the
// environment it is started with (KX_STANDIN_*), so start it after setting that.
class ServingHost {
  public:
    ServingHost();
    ~ServingHost();
    ServingHost(const ServingHost&) = delete;
    ServingHost& operator=(const ServingHost&) = delete;

  private:
    void* process_ = nullptr;
    unsigned long threadId_ = 0;
};

// Narrow text in the ANSI code page as a path, for looking at what the plug-in made of it.
fs::path ToWide(const std::string& ansi);

// Every backslash doubled: how a path that holds no other character either language escapes
// stands inside a JavaScript or JSON string.
std::string DoubleBackslashes(const std::string& text);

// The body of a JSON string for the text, as the launch context must hold it.
std::string EscapeForJson(const std::string& text);

// --- What the plug-in must produce, written out here rather than taken from its builders ------

// The record bytes the start selector changes: the three rectangles emptied.
extern const char kRectsEmptied[];
// The host's report of call N when it was a start selector answered as it must be.
std::string StartSelectorAnswered(int call);
// The start command the launcher runs for the executable (a path, or the bare name).
std::string ExpectedStartCommand(const std::string& exe);
// The command line that runs the runner script at the path: Windows PowerShell by its full path
// in the system folder, the whole line in one more pair of quotes for the command processor.
std::string ExpectedExportCommand(const std::string& runnerPath);
// The runner script whole, around the JSX path as it must stand inside the quotes, trying the
// ProgIDs given as the list's quoted items ("'A','B'"), or every known one.
std::string ExpectedRunnerScript(const std::string& escapedJsxPath,
                                 const char* quotedProgIds = nullptr);
// The export script whole, around the target as it must stand inside the double quotes.
std::string ExpectedExportScript(const std::string& escapedTarget);
// The trace lines of one start selector, from PluginMain's line to the launcher's last one.
std::vector<std::string> ExpectedHandOverTrace(const std::string& home, const std::string& source,
                                               const char* exported, const char* contextExists,
                                               const std::string& launchOutcome);
// The lines that name a cause, in the places the plug-in writes them: before the export's
// result, before the launch context's, and before the launcher's last line.
struct HandOverCauses {
    std::vector<std::string> beforeExportResult;
    std::vector<std::string> beforeContextExists;
    std::vector<std::string> beforeLaunchOutcome;
};
std::vector<std::string> ExpectedHandOverTrace(const std::string& home, const std::string& source,
                                               const char* exported, const char* contextExists,
                                               const std::string& launchOutcome,
                                               const HandOverCauses& causes);
// The launcher's last line when the command for the executable started it.
std::string LaunchSucceeded(const std::string& exe);

// --- The stand-in companion application --------------------------------------------------------

// The stand-in command processor that records its command lines; tests name it in ComSpec.
fs::path RecordingComSpecPath();

// A folder below the root, made if missing.
std::string MakeFolder(const TempDir& root, const std::string& name);
// Copies the stand-in companion to the path, making its folders.
void InstallCompanion(const fs::path& exe);
// start returns once the program is under way, so its record comes a little later: waits up to
// 20 s for the Nth start's record to be complete.
bool WaitForCompanion(const fs::path& state, int n);
// How many starts have recorded themselves, after a pause long enough for a late one to show.
int CompanionStarts(const fs::path& state);

std::string ReadFileBytes(const fs::path& path);
// The names of the folder's entries, sorted; the narrow form only for names of ASCII.
std::vector<std::wstring> WideEntryNames(const fs::path& folder);
std::vector<std::string> EntryNames(const fs::path& folder);
void WriteFileBytes(const fs::path& path, const std::string& bytes);
// The file's content split at line feeds; a last line without one is kept too.
std::vector<std::string> ReadLines(const fs::path& path);
std::vector<std::string> SplitLines(const std::string& text);

// "{millis} {message}" lines of a trace log, time stamps removed; fails the test on a line
// whose time stamp is not a plain decimal number.
std::vector<std::string> TraceMessages(const fs::path& log);

}  // namespace kxtest
