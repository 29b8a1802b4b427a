// Home and bridge folders and the join rule, run in this process against real folders.

#include <windows.h>

#include <gtest/gtest.h>

#include "locations/locations.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

struct JoinCase {
    const char* base;
    const char* relative;
    const char* joined;
};

void PrintTo(const JoinCase& c, std::ostream* out) {
    *out << c.base << " + " << c.relative;
}

class JoinTable : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinTable, JoinsByThePlatformsPathRules) {
    const JoinCase& c = GetParam();
    EXPECT_EQ(JoinPath(c.base, c.relative), c.joined);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, JoinTable,
    ::testing::Values(JoinCase{"C:\\Users\\user", "KX_Tolvane", "C:\\Users\\user\\KX_Tolvane"},
                      JoinCase{"C:\\Users\\user\\", "KX_Tolvane", "C:\\Users\\user\\KX_Tolvane"},
                      JoinCase{"C:/Users/user/", "KX_Tolvane", "C:/Users/user/KX_Tolvane"},
                      JoinCase{"C:/Users/user", "a\\b.exe", "C:/Users/user\\a\\b.exe"},
                      JoinCase{"C:\\", "KX_Tolvane", "C:\\KX_Tolvane"},
                      JoinCase{"D:", "KX_Tolvane", "D:KX_Tolvane"},
                      JoinCase{"", "KX_Tolvane", "KX_Tolvane"},
                      JoinCase{"C:\\a b", "x y.png", "C:\\a b\\x y.png"},
                      JoinCase{"\\\\server\\share", "x", "\\\\server\\share\\x"},
                      JoinCase{"C:\\a", "\\b", "C:\\b"}, JoinCase{"C:\\a", "D:\\b", "D:\\b"}));

class HomeDirectory : public ::testing::Test {
  protected:
    EnvOverride env;
};

TEST_F(HomeDirectory, ProfileWinsOverDriveAndPath) {
    env.Set("USERPROFILE", "C:\\Users\\user");
    env.Set("HOMEDRIVE", "D:");
    env.Set("HOMEPATH", "\\Other");
    EXPECT_EQ(GetHomeDirectory(), "C:\\Users\\user");
}

TEST_F(HomeDirectory, DriveAndPathAreConcatenatedAsTheyAre) {
    env.Unset("USERPROFILE");
    env.Set("HOMEDRIVE", "D:");
    env.Set("HOMEPATH", "\\Users\\user");
    EXPECT_EQ(GetHomeDirectory(), "D:\\Users\\user");
    env.Set("HOMEPATH", "\\Users\\user\\ ");
    EXPECT_EQ(GetHomeDirectory(), "D:\\Users\\user\\ ");
    env.Set("HOMEDRIVE", "\\\\server\\home");
    env.Set("HOMEPATH", "\\user");
    EXPECT_EQ(GetHomeDirectory(), "\\\\server\\home\\user");
}

// Each value that depends on the current drive or folder counts as not there. The drive and
// the path are judged by the folder they name together, never one by one.
TEST_F(HomeDirectory, FoldersThatAreNotAbsoluteAreNotTaken) {
    struct Case {
        const char* userProfile;  // nullptr: unset
        const char* homeDrive;
        const char* homePath;
        const char* home;
    };
    const Case cases[] = {
        {"rel\\user", "D:", "\\Users\\user", "D:\\Users\\user"},
        {" P:\\x", "D:", "\\Users\\user", "D:\\Users\\user"},
        {"\\", "D:", "\\Users\\user", "D:\\Users\\user"},
        {"C:user", nullptr, nullptr, "C:\\"},
        {nullptr, "D:", "Users\\user", "C:\\"},  // D:Users\user: the current folder of D:
        {nullptr, "D", "\\Users\\user", "C:\\"},
        {nullptr, nullptr, "\\\\server\\share\\user", "C:\\"},  // a path is not a drive
        {"rel\\user", "rel", "\\x", "C:\\"},
    };
    for (const Case& c : cases) {
        auto apply = [&](const char* name, const char* value) {
            if (value == nullptr) {
                env.Unset(name);
            } else {
                env.Set(name, value);
            }
        };
        apply("USERPROFILE", c.userProfile);
        apply("HOMEDRIVE", c.homeDrive);
        apply("HOMEPATH", c.homePath);
        EXPECT_EQ(GetHomeDirectory(), c.home)
            << (c.userProfile ? c.userProfile : "-") << " " << (c.homeDrive ? c.homeDrive : "-")
            << " " << (c.homePath ? c.homePath : "-");
    }
}

TEST_F(HomeDirectory, FallsBackToTheSystemDriveRoot) {
    env.Unset("USERPROFILE");
    env.Set("HOMEDRIVE", "D:");
    env.Unset("HOMEPATH");
    EXPECT_EQ(GetHomeDirectory(), "C:\\");
    env.Unset("HOMEDRIVE");
    env.Set("HOMEPATH", "\\Users\\user");
    EXPECT_EQ(GetHomeDirectory(), "C:\\");
}

class BridgeDirectory : public ::testing::Test {
  protected:
    IsolatedEnvironment isolated;
};

TEST_F(BridgeDirectory, LivesUnderAppDataAndIsCreated) {
    EXPECT_EQ(GetBridgeDirectory(), isolated.bridgeDir());
    EXPECT_TRUE(fs::is_directory(isolated.bridgePath()));
}

TEST_F(BridgeDirectory, TrailingBackslashOnAppDataIsNotDoubled) {
    isolated.env().Set("APPDATA", isolated.appData() + "\\");
    EXPECT_EQ(GetBridgeDirectory(), isolated.bridgeDir());
}

TEST_F(BridgeDirectory, WithoutAppDataItLivesDirectlyUnderHome) {
    isolated.env().Unset("APPDATA");
    const std::string home = isolated.root().narrow() + "\\home";
    EXPECT_EQ(GetBridgeDirectory(), home + "\\KX_Tolvane\\ps_bridge");
    EXPECT_TRUE(fs::is_directory(fs::path(home) / "KX_Tolvane" / "ps_bridge"));
}

// Were a relative APPDATA taken, the folder would be made below this process's current folder,
// where neither PowerShell nor the companion application, started elsewhere, would look.
TEST_F(BridgeDirectory, AppDataThatIsNotAbsoluteGivesWayToTheHome) {
    const std::string home = isolated.root().narrow() + "\\home";
    const fs::path current = isolated.root().path() / "current";
    fs::create_directories(current);
    const fs::path saved = fs::current_path();
    fs::current_path(current);
    for (const char* appData : {"rel\\AppData", " P:\\x", "rel"}) {
        isolated.env().Set("APPDATA", appData);
        EXPECT_EQ(GetBridgeDirectory(), home + "\\KX_Tolvane\\ps_bridge") << appData;
    }
    fs::current_path(saved);
    EXPECT_TRUE(fs::is_directory(fs::path(home) / "KX_Tolvane" / "ps_bridge"));
    EXPECT_TRUE(fs::is_empty(current));
}

TEST_F(BridgeDirectory, WithNothingSetItIsOnTheSystemDrive) {
    for (const char* name : {"APPDATA", "USERPROFILE", "HOMEDRIVE", "HOMEPATH"}) {
        isolated.env().Unset(name);
    }
    // C: is this test prefix's own drive, not the machine's.
    const bool existedBefore = fs::exists("C:\\KX_Tolvane");
    EXPECT_EQ(GetBridgeDirectory(), "C:\\KX_Tolvane\\ps_bridge");
    EXPECT_TRUE(fs::is_directory("C:\\KX_Tolvane\\ps_bridge"));
    if (!existedBefore) {
        std::error_code ec;
        fs::remove_all("C:\\KX_Tolvane", ec);
    }
}

TEST_F(BridgeDirectory, IsMadeAgainAfterItWasRemoved) {
    GetBridgeDirectory();
    fs::remove_all(fs::path(isolated.appData()));
    EXPECT_EQ(GetBridgeDirectory(), isolated.bridgeDir());
    EXPECT_TRUE(fs::is_directory(isolated.bridgePath()));
}

TEST_F(BridgeDirectory, FolderThatCannotBeMadeIsReturnedAllTheSame) {
    WriteFileBytes(fs::path(isolated.appData()), "in the way");
    EXPECT_EQ(GetBridgeDirectory(), isolated.bridgeDir());
    EXPECT_EQ(ReadFileBytes(fs::path(isolated.appData())), "in the way");

    // A drive that does not exist.
    isolated.env().Set("APPDATA", "Q:\\nowhere");
    EXPECT_EQ(GetBridgeDirectory(), "Q:\\nowhere\\KX_Tolvane\\ps_bridge");
}

TEST_F(BridgeDirectory, PathLongerThanTheClassicLimitIsJoinedUnchanged) {
    const std::string deep = isolated.appData() + "\\" + std::string(250, 'd');
    isolated.env().Set("APPDATA", deep);
    EXPECT_EQ(GetBridgeDirectory(), deep + "\\KX_Tolvane\\ps_bridge");
}

TEST_F(BridgeDirectory, LaunchContextPathCreatesTheFolderButNotTheFile) {
    EXPECT_EQ(GetLaunchContextPath(), isolated.bridgeDir() + "\\launch_context.json");
    EXPECT_TRUE(fs::is_directory(isolated.bridgePath()));
    EXPECT_FALSE(fs::exists(isolated.bridgePath() / "launch_context.json"));
}

// Code page 1252 maps byte 0x92 to U+2019; a byte-for-byte widening would give U+0092.
TEST_F(BridgeDirectory, NarrowTextIsReadInTheAnsiCodePage) {
    ASSERT_EQ(GetACP(), 1252u);
    isolated.env().Set("APPDATA", isolated.appData() +
                                      "\\O\x92"
                                      "Brien");
    EXPECT_EQ(GetBridgeDirectory(), isolated.appData() +
                                        "\\O\x92"
                                        "Brien\\KX_Tolvane\\ps_bridge");
    EXPECT_TRUE(fs::is_directory(fs::path(isolated.appData()) / L"O\u2019Brien" / L"KX_Tolvane"));
}

// With the file APIs in OEM mode, narrow text is in code page 437: U+00E9 is 0x82 there, and
// 0x82 is U+201A in 1252.
TEST_F(BridgeDirectory, NarrowTextIsInTheOemCodePageInOemMode) {
    ASSERT_EQ(GetOEMCP(), 437u);
    ASSERT_EQ(GetACP(), 1252u);
    isolated.env().SetWide("APPDATA", fs::path(isolated.appData()).wstring() + L"\\caf\u00e9");
    SetFileApisToOEM();
    const std::string bridge = GetBridgeDirectory();
    const std::string joined = JoinPath(isolated.appData(), "\x82");
    SetFileApisToANSI();
    EXPECT_EQ(bridge, isolated.appData() + "\\caf\x82\\KX_Tolvane\\ps_bridge");
    EXPECT_EQ(joined, isolated.appData() + "\\\x82");
    EXPECT_TRUE(fs::is_directory(fs::path(isolated.appData()) / L"caf\u00e9" / L"KX_Tolvane"));
    EXPECT_FALSE(fs::exists(fs::path(isolated.appData()) / L"caf\u201a"));
}

}  // namespace
}  // namespace kxtest
