// Which install places the launcher runs start for, through the real plug-in under the stand-in
// host, seen by a command processor in ComSpec's place that records every command line before
// it hands it on to the real cmd. Windows' start hands a file it cannot run to the shell, which
// shows a box for a missing one and opens a folder in Explorer, so only places whose
// KX_Tolvane.exe is a file may get one; a place given by a relative folder is none of the
// plug-in's, wherever that folder would lead.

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

struct StartCase {
    const char* what;
    Place local;
    Place programFiles;
    Place programFilesX86;
    bool onPath;
    const char* startedFor;  // the variable whose place gets the one start, or "PATH"
    bool started;            // whether that start starts the companion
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
    std::string expectedExe = "KX_Tolvane.exe";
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
        if (location.variable == std::string(c.startedFor)) {
            expectedExe = exe;
        }
    }
    const std::string onPath =
        c.onPath ? isolated.PutCompanionOnPath() : MakeFolder(isolated.root(), "on-path");
    const fs::path comspec = RecordingComSpecPath();
    HostOptions options;
    options.environment = {{"ComSpec", comspec.wstring()}};
    options.currentFolder = current;

    const ProcessResult run = RunHost({"3"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(SplitLines(run.output).back(), StartSelectorAnswered(1));
    const std::string home = isolated.root().narrow() + "\\home";
    const std::string source = isolated.bridgeDir() + "\\source_from_photoshop.png";
    // Only the bare name's attempt can fail here: a place without the program gets none.
    HandOverCauses causes;
    if (!c.started) {
        causes.beforeLaunchOutcome = {LaunchFoundNothing("KX_Tolvane.exe")};
    }
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "kx_tolvane_filter_trace.log"),
              ExpectedHandOverTrace(home, source, "1", "1",
                                    c.started ? LaunchSucceeded(expectedExe)
                                              : std::string("Launch all methods failed"),
                                    causes));
    // The export's command line, then the one start.
    const std::vector<std::string> lines = ReadLines(isolated.state() / "comspec.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], comspec.string() + " /d /v:off /c " + ExpectedStartCommand(expectedExe));
    if (!c.started) {
        EXPECT_EQ(CompanionStarts(isolated.state()), 0);
        return;
    }
    ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
    EXPECT_EQ(CompanionStarts(isolated.state()), 1);
    EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"),
              expectedExe == "KX_Tolvane.exe" ? onPath + "\\KX_Tolvane.exe" : expectedExe);
}

INSTANTIATE_TEST_SUITE_P(
    Places, LaunchStarts,
    ::testing::Values(
        StartCase{"installed under local programs", Place::kInstalled, Place::kInstalled,
                  Place::kUnset, true, "LOCALAPPDATA", true},
        StartCase{"a missing place and a folder before the installed one", Place::kMissing,
                  Place::kFolderNamedLikeIt, Place::kInstalled, true, "ProgramFiles(x86)", true},
        StartCase{"empty places, then the bare name on PATH", Place::kEmpty, Place::kEmpty,
                  Place::kMissing, true, "PATH", true},
        StartCase{"folders named like the program everywhere, nothing on PATH",
                  Place::kFolderNamedLikeIt, Place::kFolderNamedLikeIt, Place::kFolderNamedLikeIt,
                  false, "PATH", false},
        StartCase{"relative places that lead to the program from the host's folder",
                  Place::kRelative, Place::kLeadingSpace, Place::kRelative, true, "PATH", true},
        StartCase{"a relative place before an installed one", Place::kLeadingSpace,
                  Place::kRelative, Place::kInstalled, false, "ProgramFiles(x86)", true}));

}  // namespace
}  // namespace kxtest
