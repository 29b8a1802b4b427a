// Narrow text in a double-byte ANSI code page. This program runs with LC_ALL=ja_JP.UTF-8,
// which gives its Wine process ANSI code page 932: a lone lead byte such as 0x81 is invalid
// there, and 0x95 0x5C is one character whose second byte happens to be a backslash.

#include <windows.h>

#include <gtest/gtest.h>

#include <system_error>

#include "bridge/bridge.h"
#include "locations/locations.h"
#include "platform/code_page.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

const char kLoneLeadByte[] = "\x81";
const char kHyou[] = "\x95\x5C";  // U+8868, second byte 0x5C

class CodePage932 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(GetACP(), 932u) << "run this program with LC_ALL=ja_JP.UTF-8";
    }
    IsolatedEnvironment isolated;
};

TEST_F(CodePage932, InvalidBytesRaiseAConversionError) {
    isolated.env().SetRawBytes("APPDATA", isolated.appData() + "\\" + kLoneLeadByte);
    try {
        GetBridgeDirectory();
        FAIL() << "no error raised";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ERROR_NO_UNICODE_TRANSLATION);
    }
    EXPECT_THROW(JoinPath(kLoneLeadByte, "x"), std::system_error);
    EXPECT_THROW(JoinPath("C:\\", kLoneLeadByte), std::system_error);
    EXPECT_FALSE(fs::exists(fs::path(isolated.appData())));
}

TEST_F(CodePage932, TrailByteThatLooksLikeABackslashIsNoSeparator) {
    // Read byte by byte, the base would seem to end in a separator and get none.
    EXPECT_EQ(JoinPath(std::string("C:\\") + kHyou, "x"), std::string("C:\\") + kHyou + "\\x");
    isolated.env().Set("APPDATA", isolated.appData() + "\\" + kHyou);
    EXPECT_EQ(GetBridgeDirectory(), isolated.appData() + "\\" + kHyou + "\\KX_Tolvane\\ps_bridge");
    EXPECT_TRUE(fs::is_directory(fs::path(isolated.appData()) / L"\u8868" / L"KX_Tolvane"));
}

TEST_F(CodePage932, UnconvertibleBridgeFolderNeverReachesTheHost) {
    HostOptions options;
    options.rawEnvironment = {{"APPDATA", isolated.appData() + "\\" + kLoneLeadByte}};
    const ProcessResult run = RunHost({"0", "2", "3", "1:r"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(
        SplitLines(run.output),
        (std::vector<std::string>{
            "entry=PluginMain", "call 1 selector=0 result=0 changed=none data=same",
            "call 2 selector=2 result=0 changed=60-63:00000000 data=same", StartSelectorAnswered(3),
            "call 4 selector=1 result=-30100 changed=none data=same"}));
    EXPECT_FALSE(fs::exists(fs::path(isolated.appData())));
}

TEST_F(CodePage932, HomeIsTracedAsTheBytesItHolds) {
    HostOptions options;
    options.rawEnvironment = {{"USERPROFILE", std::string("C:\\Users\\") + kLoneLeadByte + kHyou}};
    const ProcessResult run = RunHost({"5"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "plugin_trace.log"),
              std::vector<std::string>{std::string("PluginMain selector=5 HOME=C:\\Users\\") +
                                       kLoneLeadByte + kHyou});
}

// U+2019 is 0x81 0x66 here; the same two bytes can also be the end of one character and the
// start of the next, and only the real quote may be doubled.
TEST_F(CodePage932, TypographicQuotesAreDoubledOnlyWhereTheyAreCharacters) {
    EXPECT_EQ(EscapePowerShellString("C:\\O\x81\x66"
                                     "B'"),
              "C:\\O\x81\x66\x81\x66"
              "B''");
    EXPECT_EQ(EscapePowerShellString("C:\\\x82\x81"
                                     "f"),
              "C:\\\x82\x81"
              "f");
    EXPECT_EQ(EscapePowerShellString("\x95\x5C'"), "\x95\x5C''");
    // A lead byte before an ASCII quote is no character with it: the quote is still doubled.
    EXPECT_EQ(EscapePowerShellString("\xF2'"), "\xF2''");
}

// The hand-over stops where the unconvertible text is first used; what was traced before
// stays, the exception is traced, and the host sees the start selector answered as usual.
TEST_F(CodePage932, UnconvertibleInstallLocationIsContainedAndTraced) {
    HostOptions options;
    options.rawEnvironment = {{"LOCALAPPDATA", std::string("C:\\") + kLoneLeadByte}};
    const ProcessResult run = RunHost({"3", "5"}, options);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(SplitLines(run.output),
              (std::vector<std::string>{"entry=PluginMain", StartSelectorAnswered(1),
                                        "call 2 selector=5 result=0 changed=none data=same"}));
    const std::vector<std::string> trace =
        TraceMessages(isolated.bridgePath() / "kx_tolvane_filter_trace.log");
    ASSERT_EQ(trace.size(), 7u);
    EXPECT_EQ(trace[4], "LaunchKXTolvaneApp begin");
    EXPECT_EQ(trace[5].rfind("PluginMain exception=narrow path to wide", 0), 0u) << trace[5];
    EXPECT_EQ(trace[6].rfind("PluginMain selector=5 ", 0), 0u) << trace[6];
}

// Every variable the plug-in reads, holding bytes that are invalid here. The host always gets
// its answer; what is traced depends on whether the bridge folder can still be formed.
TEST_F(CodePage932, UnconvertibleTextInEveryVariable) {
    struct Case {
        const char* variable;
        bool appDataSet;  // otherwise the bridge folder comes from the home folder
        size_t traced;    // trace lines written
    };
    const Case cases[] = {
        {"APPDATA", true, 0},
        {"USERPROFILE", true, 6},  // only traced as the home folder,
                                   // never converted
        {"USERPROFILE", false, 0},
        {"HOMEDRIVE", false, 0},
        {"HOMEPATH", false, 0},
        {"LOCALAPPDATA", true, 6},
        {"ProgramFiles", true, 6},
        {"ProgramFiles(x86)", true, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        fs::remove_all(fs::path(isolated.appData()));
        const std::string home = isolated.root().narrow() + "\\home";
        if (c.appDataSet) {
            isolated.env().Set("APPDATA", isolated.appData());
        } else {
            isolated.env().Unset("APPDATA");
        }
        fs::remove_all(fs::path(home));
        if (std::string(c.variable).rfind("HOME", 0) == 0) {
            isolated.env().Unset("USERPROFILE");
            isolated.env().Set("HOMEDRIVE", "C:");
            isolated.env().Set("HOMEPATH", home.substr(2));
        }
        HostOptions options;
        options.rawEnvironment = {{c.variable, std::string("C:\\x") + kLoneLeadByte}};
        const ProcessResult run = RunHost({"3"}, options);
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        ASSERT_EQ(SplitLines(run.output).size(), 2u);
        EXPECT_EQ(SplitLines(run.output)[1], StartSelectorAnswered(1));
        const fs::path log =
            (c.appDataSet ? isolated.bridgePath() : fs::path(home) / "KX_Tolvane" / "ps_bridge") /
            "plugin_trace.log";
        const std::vector<std::string> trace =
            fs::exists(log) ? TraceMessages(log) : std::vector<std::string>{};
        EXPECT_EQ(trace.size(), c.traced);
        if (c.traced == 6 && std::string(c.variable) != "USERPROFILE") {
            EXPECT_EQ(trace[4], "LaunchKXTolvaneApp begin");
            EXPECT_EQ(trace[5].rfind("PluginMain exception=", 0), 0u) << trace[5];
        }
        isolated.env().Unset("HOMEDRIVE");
        isolated.env().Unset("HOMEPATH");
        isolated.env().Set("USERPROFILE", home);
    }
}

}  // namespace
}  // namespace kxtest
