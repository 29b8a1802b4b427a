// Which install places the launcher runs start for, through the real plug-in under the stand-in
// host, seen by a command processor in ComSpec's place that records every command line before
// it hands it on to the real cmd. Windows' start hands a file it cannot run to the shell, which
// shows a box for a missing one and opens a folder in Explorer, so only places whose
// KX_Tolvane.exe is a file may get one; a place given by a relative folder is none of the
// plug-in's, wherever that folder would lead. The bare name is never handed to start: the
// plug-in looks where start would (PATH, then App Paths, in a registry of the test's own) and
// starts the file it finds by its full path, or runs no start at all.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kxtest {
namespace {

enum class Place {
    kUnset,
    kInstalled,          // the companion at the place
    kMissing,            // the variable names a folder that does not exist
    kEmpty,              // the folder exists, the program is not in it
    kFolderNamedLikeIt,  // a folder named KX_Tolvane.exe where the program would be
    kRelative,           // "rel\NAME", the program below the host's current folder there
    kLeadingSpace,       // " P:\NAME", the program below the host's current folder there
};

// Where the bare name KX_Tolvane.exe leads.
enum class ByName {
    kNowhere,
    kOnPath,              // the companion in a folder on PATH
    kFolderBeforeOnPath,  // a folder named KX_Tolvane.exe in a folder before that one
    kBestFitOnPath,       // PATH names a folder the ANSI code page cannot spell; the program
                          // is in the folder its best-fit spelling names
    kUserAppPaths,        // only the user's App Paths key names it
    kMachineAppPaths,     // only the machine's App Paths key names it
};

struct StartCase {
    const char* what;
    Place local;
    Place programFiles;
    Place programFilesX86;
    ByName byName;
    const char* startedFor;  // the variable whose place gets the one start, or "name"; or null
};

void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.what;
}

class LaunchStarts : public ::testing::TestWithParam<StartCase> {
  protected:
    void SetUp() override { isolated.SetPhotoshop("*", true); }
    IsolatedEnvironment isolated;
};

TEST_P(LaunchStarts, OnlyForAPlaceThatHoldsTheProgram) {
    const StartCase& c = GetParam();
    const fs::path current = MakeFolder(isolated.root(), "current");
    struct Location {
        const char* variable;
        Place place;
        const char* name;
        const char* relative;
    };
    const Location locations[] = {
        {"LOCALAPPDATA", c.local, "local", "Programs\\KX_Tolvane\\KX_Tolvane.exe"},
        {"ProgramFiles", c.programFiles, "pf", "KX_Tolvane\\KX_Tolvane.exe"},
        {"ProgramFiles(x86)", c.programFilesX86, "pf86", "KX_Tolvane\\KX_Tolvane.exe"},
    };
    std::string expectedExe;
    for (const Location& location : locations) {
        const std::string folder = isolated.root().narrow() + "\\" + location.name;
        const std::string exe = folder + "\\" + location.relative;
        switch (location.place) {
            case Place::kUnset:
                continue;
            case Place::kInstalled:
                InstallCompanion(exe);
                break;
            case Place::kMissing:
                break;
            case Place::kEmpty:
                fs::create_directories(folder);
                break;
            case Place::kFolderNamedLikeIt:
                fs::create_directories(exe);
                break;
            case Place::kRelative:
            case Place::kLeadingSpace: {
                const std::string value = (location.place == Place::kRelative ? "rel\\" : " P:\\") +
                                          std::string(location.name);
                // Where the host, though not the command processor, would find it.
                InstallCompanion(current / value / location.relative);
                isolated.env().Set(location.variable, value);
                continue;
            }
        }
        isolated.env().Set(location.variable, folder);
        if (c.startedFor != nullptr && location.variable == std::string(c.startedFor)) {
            expectedExe = exe;
        }
    }
    // The companion in the host's current folder too, where start would look first.
    InstallCompanion(current / "KX_Tolvane.exe");
    PrivateRegistry registry;
    std::string byName;
    switch (c.byName) {
        case ByName::kNowhere:
            break;
        case ByName::kFolderBeforeOnPath: {
            const std::string named = MakeFolder(isolated.root(), "named");
            fs::create_directories(fs::path(named) / "KX_Tolvane.exe");
            isolated.PutCompanionOnPath();
            isolated.SetSearchPath(named + ";" + isolated.root().narrow() + "\\on-path");
            byName = isolated.companionOnPath();
            break;
        }
        case ByName::kBestFitOnPath: {
            // The C runtime's narrow PATH would say Lukasz.
            InstallCompanion(isolated.root().path() / "Lukasz" / "KX_Tolvane.exe");
            const fs::path unspellable = isolated.root().path() / L"\u0141ukasz";
            fs::create_directories(unspellable);
            isolated.env().SetWide("PATH", unspellable.wstring() + L";" + _wgetenv(L"PATH"));
            break;
        }
        case ByName::kOnPath:
            isolated.PutCompanionOnPath();
            byName = isolated.companionOnPath();
            break;
        case ByName::kUserAppPaths:
        case ByName::kMachineAppPaths:
            byName = isolated.root().narrow() + "\\registered\\KX_Tolvane.exe";
            InstallCompanion(byName);
            registry.SetAppPathsValue(c.byName == ByName::kUserAppPaths
                                          ? PrivateRegistry::Hive::kUser
                                          : PrivateRegistry::Hive::kMachine,
                                      nullptr, REG_SZ, L"\"" + fs::path(byName).wstring() + L"\"");
            break;
    }
    if (c.startedFor != nullptr && c.startedFor == std::string("name")) {
        expectedExe = byName;
    }
    const fs::path comspec = RecordingComSpecPath();
    HostOptions options;
    options.environment = {{"ComSpec", comspec.wstring()}};
    options.currentFolder = current;
    // No App Paths key is seen but the test's own.
    options.userRegistry = registry.root();
    HandOverCauses causes;
    const char* exported = "1";
    if (c.byName == ByName::kMachineAppPaths) {
        // No automation call reaches a host with a machine registry of its own under Wine;
        // no Photoshop answers here either way, so that the export's outcome is Wine's in no
        // case.
        options.machineRegistry = registry.root();
        isolated.SetPhotoshop("", true);
        causes.beforeExportResult = {"RunJsxInPhotoshop exit=2: no Photoshop could be reached"};
        exported = "0";
    }

    const ProcessResult run = RunHost({"3"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(SplitLines(run.output).back(), StartSelectorAnswered(1));
    const std::string home = isolated.root().narrow() + "\\home";
    const std::string source = isolated.bridgeDir() + "\\source_from_photoshop.png";
    // A place without the program gets no attempt, and neither does a name that leads nowhere.
    const bool started = c.startedFor != nullptr;
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "kx_tolvane_filter_trace.log"),
              ExpectedHandOverTrace(
                  home, source, exported, "1",
                  started ? LaunchSucceeded(expectedExe) : std::string("Launch all methods failed"),
                  causes));
    // The export's command line, then the one start, if any.
    const std::string head = comspec.string() + " /d /v:off /c ";
    std::vector<std::string> expectedLines = {
        head + ExpectedExportCommand(isolated.bridgeDir() + "\\kx_bridge_exec.ps1")};
    if (started) {
        expectedLines.push_back(head + ExpectedStartCommand(expectedExe));
    }
    EXPECT_EQ(ReadLines(isolated.state() / "comspec.log"), expectedLines);
    if (!started) {
        EXPECT_EQ(CompanionStarts(isolated.state()), 0);
        return;
    }
    ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
    EXPECT_EQ(CompanionStarts(isolated.state()), 1);
    EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"), expectedExe);
}

INSTANTIATE_TEST_SUITE_P(
    Places, LaunchStarts,
    ::testing::Values(
        StartCase{"installed under local programs", Place::kInstalled, Place::kInstalled,
                  Place::kUnset, ByName::kOnPath, "LOCALAPPDATA"},
        StartCase{"a missing place and a folder before the installed one", Place::kMissing,
                  Place::kFolderNamedLikeIt, Place::kInstalled, ByName::kOnPath,
                  "ProgramFiles(x86)"},
        StartCase{"empty places, then the bare name on PATH", Place::kEmpty, Place::kEmpty,
                  Place::kMissing, ByName::kOnPath, "name"},
        StartCase{"folders named like the program everywhere, found nowhere by name",
                  Place::kFolderNamedLikeIt, Place::kFolderNamedLikeIt, Place::kFolderNamedLikeIt,
                  ByName::kNowhere, nullptr},
        StartCase{"the companion nowhere", Place::kUnset, Place::kUnset, Place::kUnset,
                  ByName::kNowhere, nullptr},
        StartCase{"only on PATH", Place::kUnset, Place::kUnset, Place::kUnset, ByName::kOnPath,
                  "name"},
        StartCase{"a folder named like it on PATH, the program in a later folder", Place::kUnset,
                  Place::kUnset, Place::kUnset, ByName::kFolderBeforeOnPath, "name"},
        StartCase{"PATH read as the system holds it, not as the C runtime spells it", Place::kUnset,
                  Place::kUnset, Place::kUnset, ByName::kBestFitOnPath, nullptr},
        StartCase{"only through the user's App Paths", Place::kUnset, Place::kUnset, Place::kUnset,
                  ByName::kUserAppPaths, "name"},
        StartCase{"only through the machine's App Paths", Place::kUnset, Place::kUnset,
                  Place::kUnset, ByName::kMachineAppPaths, "name"},
        StartCase{"relative places that lead to the program from the host's folder",
                  Place::kRelative, Place::kLeadingSpace, Place::kRelative, ByName::kOnPath,
                  "name"},
        StartCase{"a relative place before an installed one", Place::kLeadingSpace,
                  Place::kRelative, Place::kInstalled, ByName::kNowhere, "ProgramFiles(x86)"}));

}  // namespace
}  // namespace kxtest
