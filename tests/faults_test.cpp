// Faults the start selector must survive, through the real plug-in under the stand-in host:
// each bridge file made unopenable in turn, bridge folders that cannot be made, PowerShell
// missing or failing, Photoshop not answering. Whatever happens the host gets its answer, the
// trace shows what happened, and no file but those the plug-in owns is changed.

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/handover_fixture.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

// Every file below the folder with its content, for telling what a run changed. Folders past
// the classic path limit are not listed: Wine does not list them reliably.
std::map<fs::path, std::string> Snapshot(const fs::path& folder) {
    std::map<fs::path, std::string> files;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        if (path.native().size() > 240) {
            it.disable_recursion_pending();
            files[path] = "<too deep>";
            continue;
        }
        files[path] = it->is_regular_file() ? ReadFileBytes(path) : "<folder>";
    }
    return files;
}

class Faults : public HandOverTest {
  protected:
    std::vector<std::string> HandOverTrace(const char* exported, const char* exists = "1",
                                           const HandOverCauses& causes = {}) const {
        return ExpectedHandOverTrace(home(), sourcePath(), exported, exists,
                                     LaunchSucceeded(isolated.companionOnPath()), causes);
    }
    // An empty bridge folder and no records, for the next case of a table.
    void StartAfresh() {
        fs::remove_all(bridge());
        fs::create_directories(bridge());
        fs::remove_all(isolated.state());
        fs::create_directories(isolated.state());
    }
    bool PowerShellStarted() const { return fs::exists(isolated.state() / "powershell.log"); }

    // Runs the start selector and checks what every fault shares: the host's answer, and no
    // change outside the bridge files and the stand-ins' records.
    void RunStart() {
        const std::map<fs::path, std::string> before = Snapshot(isolated.root().path());
        const ProcessResult run = RunHost({"3"});
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        ASSERT_EQ(SplitLines(run.output).size(), 2u) << run.output;
        EXPECT_EQ(SplitLines(run.output)[1], StartSelectorAnswered(1));
        // The companion is on its way; let it write its record before anything is compared.
        EXPECT_TRUE(WaitForCompanion(isolated.state(), 1));
        const std::vector<std::string> owned = {
            "kx_tolvane_filter_trace.log", "plugin_trace.log",          "kx_bridge_exec.jsx",
            "kx_bridge_exec.ps1",          "source_from_photoshop.png", "launch_context.json"};
        // The bridge folder as this run's environment names it; it and its parents may be made.
        const fs::path bridgeNow = fs::path(std::getenv("APPDATA")) / "KX_Tolvane" / "ps_bridge";
        auto isOwned = [&](const fs::path& path) {
            if (path.parent_path() == isolated.state() || path == isolated.state()) {
                return true;
            }
            const std::wstring& p = path.native();
            if (bridgeNow.native().compare(0, p.size(), p) == 0 &&
                (p.size() == bridgeNow.native().size() || bridgeNow.native()[p.size()] == L'\\')) {
                return true;
            }
            for (const std::string& name : owned) {
                if (path == bridgeNow / name) {
                    return true;
                }
            }
            return false;
        };
        const std::map<fs::path, std::string> after = Snapshot(isolated.root().path());
        for (const auto& [path, content] : before) {
            if (!isOwned(path)) {
                EXPECT_TRUE(after.count(path) == 1 && after.at(path) == content)
                    << path.string() << " changed or removed";
            }
        }
        for (const auto& [path, content] : after) {
            if (!isOwned(path)) {
                EXPECT_EQ(before.count(path), 1u) << path.string() << " appeared";
            }
        }
    }
};

enum class Blocked { kFolder, kHeldWithoutSharing };

struct BridgeFileCase {
    const char* file;
    Blocked how;
};

void PrintTo(const BridgeFileCase& c, std::ostream* out) {
    *out << c.file << (c.how == Blocked::kFolder ? " as a folder" : " held without sharing");
}

class UnopenableBridgeFile : public Faults, public ::testing::WithParamInterface<BridgeFileCase> {};

TEST_P(UnopenableBridgeFile, IsSurvivedAndKeepsWhatWasThere) {
    const BridgeFileCase& c = GetParam();
    const std::string file = c.file;
    const fs::path blocked = bridge() / file;
    const std::string earlier = "earlier " + file;
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.how == Blocked::kFolder) {
        fs::create_directories(blocked / "inside");
    } else {
        WriteFileBytes(blocked, earlier);
        held = CreateFileW(blocked.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    RunStart();
    if (held != INVALID_HANDLE_VALUE) {
        CloseHandle(held);
    }
    // What stood there is there still.
    if (c.how == Blocked::kFolder) {
        EXPECT_TRUE(fs::is_directory(blocked / "inside"));
    } else {
        EXPECT_EQ(ReadFileBytes(blocked), earlier);
    }

    const fs::path mainLog = bridge() / "kx_tolvane_filter_trace.log";
    const fs::path secondLog = bridge() / "plugin_trace.log";
    if (file == "kx_tolvane_filter_trace.log") {
        EXPECT_EQ(TraceMessages(secondLog), HandOverTrace("1"));
        return;
    }
    if (file == "plugin_trace.log") {
        EXPECT_EQ(TraceMessages(mainLog), HandOverTrace("1"));
        return;
    }
    EXPECT_EQ(ReadFileBytes(mainLog), ReadFileBytes(secondLog));
    // The name cannot be cleared: a folder cannot be removed as a file is, a file held without
    // sharing not at all.
    const std::string cleared =
        "RunJsxInPhotoshop refused to run: " + file +
        " could not be written and held: the name could not be cleared "
        "error=" +
        std::to_string(c.how == Blocked::kFolder ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION);
    if (file == "kx_bridge_exec.jsx") {
        EXPECT_EQ(TraceMessages(mainLog), HandOverTrace("0", "1", {{cleared}, {}, {}}));
        EXPECT_FALSE(PowerShellStarted());
        EXPECT_FALSE(fs::exists(bridge() / "kx_bridge_exec.ps1"));
    } else if (file == "kx_bridge_exec.ps1") {
        EXPECT_EQ(TraceMessages(mainLog), HandOverTrace("0", "1", {{cleared}, {}, {}}));
        EXPECT_FALSE(PowerShellStarted());
        // The export script stays behind until a later run replaces it.
        EXPECT_NE(ReadFileBytes(bridge() / "kx_bridge_exec.jsx").find("new File("),
                  std::string::npos);
    } else if (file == "source_from_photoshop.png") {
        // What stands there cannot be removed, so nothing Photoshop saved could be told from
        // it, nor could Photoshop save over it: it is not asked.
        const unsigned long error =
            c.how == Blocked::kFolder ? ERROR_ACCESS_DENIED : ERROR_SHARING_VIOLATION;
        EXPECT_EQ(TraceMessages(mainLog),
                  HandOverTrace("0", "1",
                                {{"ExportActivePhotoshopDocumentToPng could not remove the "
                                  "earlier image: error=" +
                                  std::to_string(error)},
                                 {},
                                 {}}));
        EXPECT_FALSE(PowerShellStarted());
        EXPECT_FALSE(fs::exists(bridge() / "kx_bridge_exec.jsx"));
    } else if (file == "launch_context.json") {
        // Not this run's context: the companion must not be told it is there. A folder cannot
        // be replaced by a file, nor a file another program holds without delete sharing.
        EXPECT_EQ(TraceMessages(mainLog),
                  HandOverTrace("1", "0",
                                {{},
                                 {"WriteLaunchContext could not put the launch context in place: "
                                  "error=" +
                                  std::to_string(ERROR_ACCESS_DENIED)},
                                 {}}));
        EXPECT_FALSE(fs::exists(bridge() / "launch_context.json.tmp"));
        // Held without sharing, it cannot be read by the companion either.
        EXPECT_FALSE(fs::exists(isolated.state() / "companion_1.context"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    EachFile, UnopenableBridgeFile,
    ::testing::Values(BridgeFileCase{"kx_tolvane_filter_trace.log", Blocked::kFolder},
                      BridgeFileCase{"kx_tolvane_filter_trace.log", Blocked::kHeldWithoutSharing},
                      BridgeFileCase{"plugin_trace.log", Blocked::kFolder},
                      BridgeFileCase{"plugin_trace.log", Blocked::kHeldWithoutSharing},
                      BridgeFileCase{"kx_bridge_exec.jsx", Blocked::kFolder},
                      BridgeFileCase{"kx_bridge_exec.jsx", Blocked::kHeldWithoutSharing},
                      BridgeFileCase{"kx_bridge_exec.ps1", Blocked::kFolder},
                      BridgeFileCase{"kx_bridge_exec.ps1", Blocked::kHeldWithoutSharing},
                      BridgeFileCase{"source_from_photoshop.png", Blocked::kFolder},
                      BridgeFileCase{"source_from_photoshop.png", Blocked::kHeldWithoutSharing},
                      BridgeFileCase{"launch_context.json", Blocked::kFolder},
                      BridgeFileCase{"launch_context.json", Blocked::kHeldWithoutSharing}),
    [](const ::testing::TestParamInfo<BridgeFileCase>& info) {
        std::string name;
        for (const char* c = info.param.file; *c != '\0'; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name + (info.param.how == Blocked::kFolder ? "_folder" : "_held");
    });

TEST_F(Faults, PowerShellAndPhotoshopFailures) {
    struct Case {
        const char* what;
        bool powerShellStarts;
        const char* answering;
        bool documentOpen;
        const char* exitStatus;
        const char* traced;  // the line that names the cause
    };
    const Case cases[] = {
        // Held without sharing, as a scanner may hold it, the program cannot be run: Wine's
        // command processor ends with its status for a program it cannot find.
        {"PowerShell that cannot be started", false, "*", true, "",
         "RunJsxInPhotoshop exit=9009: the command processor found no powershell"},
        {"PowerShell ending with 1", true, "*", true, "1",
         "RunJsxInPhotoshop exit=1: PowerShell stopped before the runner script's end (a policy "
         "refused it, or it could not be read)"},
        {"PowerShell ending with 2", true, "*", true, "2",
         "RunJsxInPhotoshop exit=2: no Photoshop could be reached"},
        // EXCEPTION_ACCESS_VIOLATION, the code a crashed process ends with.
        {"PowerShell crashing", true, "*", true, "crash",
         "RunJsxInPhotoshop exit=3221225477: PowerShell ended abnormally"},
        {"no document open", true, "*", false, "",
         "RunJsxInPhotoshop exit=4: no document is open in Photoshop"},
        // The runner's own status: no ProgID gave an object that ran the script.
        {"no ProgID answering", true, "", true, "",
         "RunJsxInPhotoshop exit=2: no Photoshop could be reached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        // The image and context of an earlier run: both must be gone for the companion.
        WriteFileBytes(bridge() / "launch_context.json", std::string(500, 'c'));
        WriteFileBytes(bridge() / "source_from_photoshop.png", "earlier image");
        isolated.SetPhotoshop(c.answering, c.documentOpen);
        isolated.env().Set("KX_STANDIN_EXIT", c.exitStatus);

        // This test's Wine prefix is its own, so holding its PowerShell keeps no other test's
        // from starting.
        HANDLE held = INVALID_HANDLE_VALUE;
        if (!c.powerShellStarts) {
            held = CreateFileW(SystemPowerShell().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
        }
        RunStart();
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        EXPECT_EQ(TraceMessages(bridge() / "plugin_trace.log"),
                  HandOverTrace("0", "1", {{c.traced}, {}, {}}));
        EXPECT_EQ(PowerShellStarted(), c.powerShellStarts);
        const std::string context = ReadFileBytes(bridge() / "launch_context.json");
        EXPECT_EQ(context.find(std::string(20, 'c')), std::string::npos);
        EXPECT_NE(context.find("source_from_photoshop.png"), std::string::npos);
        EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.context"), context);
        EXPECT_FALSE(fs::exists(bridge() / "source_from_photoshop.png"));
        EXPECT_FALSE(fs::exists(bridge() / "kx_bridge_exec.jsx"));
        EXPECT_FALSE(fs::exists(bridge() / "kx_bridge_exec.ps1"));
        isolated.env().Unset("KX_STANDIN_EXIT");
    }
}

// The image an earlier run left is the plug-in's own: marked read-only, it is removed all the
// same. Held open by a viewer, it stays and Photoshop is not asked; one that grants delete
// sharing lets the removal through, but the file stays until the viewer lets go, and the path
// is not free within the time the plug-in waits for it.
TEST_F(Faults, EarlierImageThatStandsInTheWay) {
    enum class Holder { kNone, kWithoutDeleteSharing, kWithDeleteSharing };
    struct Case {
        const char* what;
        bool readOnly;
        Holder holder;
        bool exported;
        DWORD removalError;  // what the trace names when the image stays; 0 when it goes
    };
    const Case cases[] = {
        {"read-only", true, Holder::kNone, true, 0},
        {"read-only and held without delete sharing", true, Holder::kWithoutDeleteSharing, false,
         ERROR_SHARING_VIOLATION},
        {"held with delete sharing", false, Holder::kWithDeleteSharing, false,
         ERROR_DELETE_PENDING},
        {"read-only and held with delete sharing", true, Holder::kWithDeleteSharing, false,
         ERROR_DELETE_PENDING},
    };
    const fs::path image = bridge() / "source_from_photoshop.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        WriteFileBytes(image, "earlier image");
        if (c.readOnly) {
            ASSERT_TRUE(SetFileAttributesW(image.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.holder != Holder::kNone) {
            const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE |
                                  (c.holder == Holder::kWithDeleteSharing ? FILE_SHARE_DELETE : 0);
            held = CreateFileW(image.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }

        RunStart();
        HandOverCauses causes;
        if (c.removalError != 0) {
            causes.beforeExportResult = {
                "ExportActivePhotoshopDocumentToPng could not remove the earlier image: error=" +
                std::to_string(c.removalError)};
        }
        EXPECT_EQ(TraceMessages(bridge() / "plugin_trace.log"),
                  HandOverTrace(c.exported ? "1" : "0", "1", causes));
        EXPECT_EQ(PowerShellStarted(), c.exported);
        if (c.exported) {
            EXPECT_EQ(ReadFileBytes(image).substr(0, 4), "\x89PNG");
        } else {
            EXPECT_EQ(ReadFileBytes(image), "earlier image");
            EXPECT_FALSE(fs::exists(bridge() / "kx_bridge_exec.jsx"));
        }
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        // With delete sharing the system took the removal: the file goes with the holder.
        EXPECT_EQ(fs::exists(image), c.holder != Holder::kWithDeleteSharing);
        SetFileAttributesW(image.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

TEST_F(Faults, BridgeFolderThatCannotBeMade) {
    const std::string root = isolated.root().narrow();
    WriteFileBytes(isolated.root().path() / "a-file", "in the way");
    for (const std::string& appData : {root + "\\a-file", std::string("Q:\\nowhere")}) {
        SCOPED_TRACE(appData);
        fs::remove_all(isolated.state());
        fs::create_directories(isolated.state());
        isolated.env().Set("APPDATA", appData);
        RunStart();
        EXPECT_FALSE(PowerShellStarted());
        EXPECT_FALSE(fs::exists(isolated.state() / "companion_1.context"));
    }
    EXPECT_EQ(ReadFileBytes(isolated.root().path() / "a-file"), "in the way");
}

// Past the classic limit of 260 characters: the plug-in passes the path on as it is, and
// Wine's file system takes it.
TEST_F(Faults, BridgeFolderPastTheClassicPathLimit) {
    const std::string appData =
        isolated.root().narrow() + "\\" + std::string(120, 'a') + "\\" + std::string(120, 'b');
    isolated.env().Set("APPDATA", appData);
    const std::string bridgeDir = appData + "\\KX_Tolvane\\ps_bridge";
    ASSERT_GT(bridgeDir.size() + std::string("\\source_from_photoshop.png").size(), 260u);
    RunStart();
    const std::vector<std::string> trace =
        TraceMessages(fs::path(bridgeDir) / "kx_tolvane_filter_trace.log");
    ASSERT_EQ(trace.size(), 6u);
    EXPECT_EQ(trace[1],
              "PreparePhotoshopBridgeContext source=" + bridgeDir + "\\source_from_photoshop.png");
    EXPECT_EQ(trace[2], "ExportActivePhotoshopDocumentToPng result=1");
    EXPECT_EQ(trace[3], "launch_context_exists=1");
}

// Calls of the plug-in's own that fail as Windows fails them (the host's --fail-import, for the
// plug-in's first call of that function only): each is traced with its call and error where it
// failed, and the run goes on as far as it can.
struct FailedCall {
    const char* name;
    const char* import;
    const char* exported;      // the export's result line's flag
    const char* afterStart;    // traced right after the start's line, or nullptr
    const char* beforeExport;  // traced just before the export's result line, or nullptr
};

void PrintTo(const FailedCall& c, std::ostream* out) {
    *out << c.import;
}

class OwnCallFails : public Faults, public ::testing::WithParamInterface<FailedCall> {};

TEST_P(OwnCallFails, IsTracedWhereItFailedAndTheRunGoesOn) {
    HostOptions options;
    options.failImport = GetParam().import;
    const HostResult run = RunHost({"3"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    HandOverCauses causes;
    if (GetParam().beforeExport != nullptr) {
        causes.beforeExportResult = {GetParam().beforeExport};
    }
    std::vector<std::string> expected = HandOverTrace(GetParam().exported, "1", causes);
    if (GetParam().afterStart != nullptr) {
        expected.insert(expected.begin() + 1, GetParam().afterStart);
    }
    EXPECT_EQ(TraceMessages(bridge() / "kx_tolvane_filter_trace.log"), expected);
    // A script that was not held is not left for anyone to run.
    EXPECT_FALSE(fs::exists(bridge() / "kx_bridge_exec.jsx"));
    EXPECT_FALSE(fs::exists(bridge() / "kx_bridge_exec.ps1"));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, OwnCallFails,
    ::testing::Values(
        // The JSX file cannot be read back to be held: it is not run, and not left behind.
        FailedCall{"HoldsReadBack", "KERNEL32.dll!ReadFile=5:1", "0", nullptr,
                   "RunJsxInPhotoshop refused to run: kx_bridge_exec.jsx could not be written "
                   "and held: ReadFile error=5"},
        // Without the system folder, PowerShell cannot be named by its full path.
        FailedCall{"SystemFolder", "KERNEL32.dll!GetSystemDirectoryW=5:1", "0", nullptr,
                   "RunJsxInPhotoshop could not find the system folder: error=5"}),
    [](const ::testing::TestParamInfo<FailedCall>& info) { return info.param.name; });

}  // namespace
}  // namespace kxtest
