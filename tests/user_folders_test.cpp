// User folders whose names the ANSI code page (1252 here) cannot spell, set as wide text the
// way Windows sets them, through the real plug-in under the stand-in host. The plug-in must
// work in the user's real folder, reached by its short name, and never in a folder whose name
// only looks alike; where there is no spelling at all it must refuse, not substitute.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kxtest {
namespace {

// The narrow spelling of an existing path by its short name, as the system gives it.
std::string ShortSpelling(const fs::path& existing) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetShortPathNameW(existing.c_str(), buffer, MAX_PATH * 4);
    EXPECT_GT(length, 0u) << existing.string();
    char narrow[MAX_PATH * 8];
    BOOL usedDefault = FALSE;
    const int n =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, buffer, static_cast<int>(length), narrow,
                            sizeof narrow, nullptr, &usedDefault);
    EXPECT_FALSE(usedDefault);
    return std::string(narrow, static_cast<size_t>(n > 0 ? n : 0));
}

fs::path LongForm(const fs::path& path) {
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetLongPathNameW(path.c_str(), buffer, MAX_PATH * 4);
    return length > 0 ? fs::path(std::wstring(buffer, length)) : path;
}

struct UserCase {
    const char* what;
    const wchar_t* name;       // the user's folder
    const wchar_t* lookAlike;  // what the C runtime's narrow copy makes of it, where it is a name
};

void PrintTo(const UserCase& c, std::ostream* out) {
    *out << c.what;
}

class UserFolder : public ::testing::TestWithParam<UserCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 1252u);
        isolated.SetPhotoshop("*", true);
        user = isolated.root().path() / GetParam().name;
    }
    HostOptions UserEnvironment() const {
        HostOptions options;
        options.environment = {{"USERPROFILE", user.wstring()},
                               {"APPDATA", (user / L"AppData" / L"Roaming").wstring()},
                               {"LOCALAPPDATA", (user / L"AppData" / L"Local").wstring()}};
        return options;
    }

    IsolatedEnvironment isolated;
    fs::path user;
};

TEST_P(UserFolder, WholeRunWorksInTheRealFolderByItsShortName) {
    fs::create_directories(user / L"AppData" / L"Roaming");
    const fs::path exe =
        user / L"AppData" / L"Local" / L"Programs" / L"KX_Tolvane" / L"KX_Tolvane.exe";
    InstallCompanion(exe);

    const ProcessResult run = RunHost({"3"}, UserEnvironment());
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(SplitLines(run.output).back(), StartSelectorAnswered(1));

    const fs::path bridge = user / L"AppData" / L"Roaming" / L"KX_Tolvane" / L"ps_bridge";
    const std::string shortBridge =
        ShortSpelling(user / L"AppData" / L"Roaming") + "\\KX_Tolvane\\ps_bridge";
    const std::string shortExe =
        ShortSpelling(user / L"AppData" / L"Local") + "\\Programs\\KX_Tolvane\\KX_Tolvane.exe";
    const std::string source = shortBridge + "\\source_from_photoshop.png";
    EXPECT_EQ(
        TraceMessages(bridge / L"kx_tolvane_filter_trace.log"),
        ExpectedHandOverTrace(ShortSpelling(user), source, "1", "1", LaunchSucceeded(shortExe)));
    EXPECT_EQ(ReadFileBytes(bridge / L"source_from_photoshop.png").substr(0, 8),
              "\x89PNG\r\n\x1a\n");

    ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
    const fs::path startedFrom = fs::u8path(ReadFileBytes(isolated.state() / "companion_1.exe"));
    EXPECT_EQ(LongForm(startedFrom), LongForm(exe));
    // The companion found the context where it looks, and its path opens this run's image.
    const std::string context = ReadFileBytes(isolated.state() / "companion_1.context");
    EXPECT_NE(context.find("\"sourcePath\": \"" + DoubleBackslashes(source) + "\""),
              std::string::npos)
        << context;
    EXPECT_EQ(ReadFileBytes(ToWide(source)).substr(0, 4), "\x89PNG");

    // Only the user's folder and the test's own records are there: nothing in a look-alike.
    std::vector<std::wstring> expected{GetParam().name, L"state"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(WideEntryNames(isolated.root().path()), expected);
}

// Folders that do not exist have no short name: the plug-in has no spelling for them. It
// writes nothing anywhere, and still starts the companion by its bare name.
TEST_P(UserFolder, NoSpellingAtAllIsRefusedNotSubstituted) {
    const std::string onPath = isolated.PutCompanionOnPath();

    const ProcessResult run = RunHost({"3"}, UserEnvironment());
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(SplitLines(run.output).back(), StartSelectorAnswered(1));
    ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
    EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"), onPath + "\\KX_Tolvane.exe");
    EXPECT_FALSE(fs::exists(isolated.state() / "companion_1.context"));
    EXPECT_EQ(WideEntryNames(isolated.root().path()),
              (std::vector<std::wstring>{L"on-path", L"state"}));
    if (GetParam().lookAlike != nullptr) {
        EXPECT_FALSE(fs::exists(isolated.root().path() / GetParam().lookAlike));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, UserFolder,
    ::testing::Values(UserCase{"Cyrillic", L"\u042e\u043b\u0438\u044f", nullptr},
                      UserCase{"Polish", L"\u0141ukasz", L"Lukasz"},
                      UserCase{"Cyrillic and Spanish with a space",
                               L"\u042e\u043b\u0438\u044f \u00d1o\u00f1o", nullptr}));

// Every variable the plug-in reads, holding a folder that has no spelling here. The host always
// gets its answer and the companion is always started; what is traced depends on whether the
// bridge folder can still be formed.
TEST(UnspellableVariable, IsContainedAndTheCompanionStillStarts) {
    ASSERT_EQ(GetACP(), 1252u);
    struct Case {
        const char* variable;
        bool appDataSet;  // otherwise the bridge folder comes from the home folder
        bool traced;      // whether the bridge folder could be formed, and so the trace written
        const char* firstLine;  // PluginMain's line: its home folder, or its contained error
    };
    const Case cases[] = {
        {"APPDATA", true, false, nullptr},
        {"USERPROFILE", true, true, "PluginMain exception=USERPROFILE cannot be spelled"},
        {"USERPROFILE", false, false, nullptr},
        {"LOCALAPPDATA", true, true, nullptr},
        {"ProgramFiles", true, true, nullptr},
        {"ProgramFiles(x86)", true, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + (c.appDataSet ? " with APPDATA" : ""));
        IsolatedEnvironment isolated;
        isolated.SetPhotoshop("*", true);
        const std::string pf = MakeFolder(isolated.root(), "pf");
        isolated.env().Set("ProgramFiles", pf);
        const std::string exe = pf + "\\KX_Tolvane\\KX_Tolvane.exe";
        InstallCompanion(exe);
        if (!c.appDataSet) {
            isolated.env().Unset("APPDATA");
        }
        HostOptions options;
        options.environment = {
            {c.variable, (isolated.root().path() / L"\u0141ukasz" / L"x").wstring()}};
        const ProcessResult run = RunHost({"3"}, options);
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(SplitLines(run.output).back(), StartSelectorAnswered(1));

        // The companion installed under ProgramFiles, unless that is the unspellable one,
        // when only the bare name is left and it is not on PATH.
        const bool programFilesUsable = c.variable != std::string("ProgramFiles");
        if (programFilesUsable) {
            ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
            EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"), exe);
        }
        const fs::path log =
            (c.appDataSet ? isolated.bridgePath()
                          : isolated.root().path() / "home" / "KX_Tolvane" / "ps_bridge") /
            "kx_tolvane_filter_trace.log";
        EXPECT_EQ(fs::exists(log), c.traced);
        if (!c.traced) {
            continue;
        }
        const std::vector<std::string> trace = TraceMessages(log);
        // Otherwise the bare name leads nowhere either, and no start runs.
        const std::vector<std::string> launched =
            programFilesUsable ? std::vector<std::string>{LaunchSucceeded(exe)}
                               : std::vector<std::string>{"Launch all methods failed"};
        ASSERT_EQ(trace.size(), 5u + launched.size());
        if (c.firstLine != nullptr) {
            EXPECT_EQ(trace[0].rfind(c.firstLine, 0), 0u) << trace[0];
        } else {
            EXPECT_EQ(trace[0],
                      "PluginMain selector=3 HOME=" + isolated.root().narrow() + "\\home");
        }
        EXPECT_EQ(trace[2], "ExportActivePhotoshopDocumentToPng result=1");
        EXPECT_EQ(trace[3], "launch_context_exists=1");
        EXPECT_EQ(trace[4], "LaunchKXTolvaneApp begin");
        EXPECT_EQ(std::vector<std::string>(trace.begin() + 5, trace.end()), launched);
    }
}

// The bridge folder unspellable, the companion in the first install place.
TEST(UnspellableVariable, InstallPlacesAfterAnUnspellableOneAreStillTried) {
    ASSERT_EQ(GetACP(), 1252u);
    IsolatedEnvironment isolated;
    const std::string local = MakeFolder(isolated.root(), "local");
    const std::string localExe = local + "\\Programs\\KX_Tolvane\\KX_Tolvane.exe";
    InstallCompanion(localExe);
    HostOptions options;
    // APPDATA has no spelling: nothing is traced, and the companion under LOCALAPPDATA starts.
    options.environment = {{"APPDATA", (isolated.root().path() / L"\u0141" / L"r").wstring()},
                           {"LOCALAPPDATA", fs::path(local).wstring()}};
    ASSERT_EQ(RunHost({"3"}, options).exitCode, 0u);
    ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
    EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"), localExe);
}

// A folder variable that is not an absolute path would be taken against each reader's current
// folder: the plug-in's (the host's), PowerShell's and the companion's (the system folder) are
// three different ones. Such a value counts as not set, for the plug-in and the companion
// alike, so all three meet in the same bridge folder and the host's current folder stays
// untouched.
TEST(FolderThatIsNotAbsolute, CountsAsNotSetAndTheRunMeetsInOneBridgeFolder) {
    struct Case {
        const char* appData;        // nullptr: unset
        const char* userProfile;    // nullptr: the isolated home
        bool homeFromDriveAndPath;  // HOMEDRIVE and HOMEPATH name a folder below the root
    };
    const Case cases[] = {
        {"rel\\AppData", nullptr, false}, {" P:\\x", nullptr, false}, {"\\", nullptr, false},
        {nullptr, "rel\\home", true},     {nullptr, " P:\\x", true},  {"rel", "\\", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.appData ? c.appData : "-") + " " +
                     (c.userProfile ? c.userProfile : "-"));
        IsolatedEnvironment isolated;
        isolated.SetPhotoshop("*", true);
        const std::string onPath = isolated.PutCompanionOnPath();
        const fs::path current = MakeFolder(isolated.root(), "current");
        const std::string root = isolated.root().narrow();
        ASSERT_EQ(root.substr(0, 3), "C:\\");
        HostOptions options;
        options.currentFolder = current;
        std::string home = root + "\\home";
        if (c.homeFromDriveAndPath) {
            home = root + "\\homepath";
            isolated.env().Set("HOMEDRIVE", "C:");
            isolated.env().Set("HOMEPATH", home.substr(2));
        }
        if (c.appData != nullptr) {
            isolated.env().Set("APPDATA", c.appData);
        } else {
            isolated.env().Unset("APPDATA");
        }
        if (c.userProfile != nullptr) {
            isolated.env().Set("USERPROFILE", c.userProfile);
        }
        const ProcessResult run = RunHost({"3"}, options);
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(SplitLines(run.output).back(), StartSelectorAnswered(1));

        const std::string bridge = home + "\\KX_Tolvane\\ps_bridge";
        const std::string source = bridge + "\\source_from_photoshop.png";
        EXPECT_EQ(TraceMessages(fs::path(bridge) / "kx_tolvane_filter_trace.log"),
                  ExpectedHandOverTrace(home, source, "1", "1",
                                        LaunchSucceeded(isolated.companionOnPath())));
        EXPECT_EQ(ReadFileBytes(fs::path(source)).substr(0, 4), "\x89PNG");
        ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
        EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"), onPath + "\\KX_Tolvane.exe");
        EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.context"),
                  ReadFileBytes(fs::path(bridge) / "launch_context.json"));
        EXPECT_TRUE(fs::is_empty(current));
    }
}

}  // namespace
}  // namespace kxtest
