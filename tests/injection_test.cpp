// Outside text that reaches the command processor or PowerShell: the environment values of the
// launcher's candidates and the bridge folder. Whatever they hold, what runs is the program the
// plug-in means to run, or nothing.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace kxtest {
namespace {

class Injection : public ::testing::Test {
  protected:
    void SetUp() override {
        isolated.SetPhotoshop("*", true);
        onPath = isolated.PutCompanionOnPath();
    }
    std::string Folder(const std::string& name) const { return MakeFolder(isolated.root(), name); }
    std::string canary() const { return isolated.root().narrow() + "\\canary.txt"; }
    std::vector<std::string> Trace(const fs::path& bridge) const {
        return TraceMessages(bridge / "kx_tolvane_filter_trace.log");
    }
    // The companion runs at most once, from the expected place.
    void ExpectCompanionStartedFrom(const std::string& exe) const {
        ASSERT_TRUE(WaitForCompanion(isolated.state(), 1));
        EXPECT_EQ(CompanionStarts(isolated.state()), 1);
        EXPECT_EQ(ReadFileBytes(isolated.state() / "companion_1.exe"), exe);
    }

    IsolatedEnvironment isolated;
    std::string onPath;
};

TEST_F(Injection, QuotesAndLineBreaksInAnInstallPlaceRunNoCommand) {
    // Relative, and so not taken at all, and absolute, and so taken as far as the text.
    const std::string root = isolated.root().narrow() + "\\";
    const std::string values[] = {
        "x\" & echo pwned > " + canary() + " & rem \"",
        "x\" | echo pwned > " + canary() + " | \"",
        "x\r\necho pwned > " + canary(),
        "x\necho pwned > " + canary(),
        root + "x\" & echo pwned > " + canary() + " & rem \"",
        root + "x\" | echo pwned > " + canary() + " | \"",
        root + "x\r\necho pwned > " + canary(),
        root + "x\necho pwned > " + canary(),
    };
    for (const char* variable : {"LOCALAPPDATA", "ProgramFiles", "ProgramFiles(x86)"}) {
        for (const std::string& value : values) {
            SCOPED_TRACE(std::string(variable) + "=" + value);
            fs::remove(canary());
            fs::remove_all(isolated.state());
            fs::create_directories(isolated.state());
            isolated.env().Set(variable, value);
            const ProcessResult run = RunHost({"3"});
            ASSERT_EQ(run.exitCode, 0u);
            EXPECT_FALSE(fs::exists(canary()));
            const std::vector<std::string> trace = Trace(isolated.bridgePath());
            ASSERT_FALSE(trace.empty());
            // Passed over like a place that holds no companion; the bare name comes last.
            EXPECT_EQ(trace.back(), LaunchSucceeded(isolated.companionOnPath()));
            ExpectCompanionStartedFrom(onPath + "\\KX_Tolvane.exe");
            isolated.env().Unset(variable);
        }
    }
}

TEST_F(Injection, VariableReferencesInAnInstallPlaceAreNotExpanded) {
    const std::string elsewhere = Folder("elsewhere");
    InstallCompanion(fs::path(elsewhere) / "Programs" / "KX_Tolvane" / "KX_Tolvane.exe");
    isolated.env().Set("KX_ELSEWHERE", elsewhere);
    for (const std::string value : {"%KX_ELSEWHERE%", "%kx_elsewhere%", "%KX_ELSEWHERE:~0%"}) {
        SCOPED_TRACE(value);
        fs::remove_all(isolated.state());
        fs::create_directories(isolated.state());
        isolated.env().Set("LOCALAPPDATA", value);
        ASSERT_EQ(RunHost({"3"}).exitCode, 0u);
        EXPECT_EQ(Trace(isolated.bridgePath()).back(), LaunchSucceeded(isolated.companionOnPath()));
        ExpectCompanionStartedFrom(onPath + "\\KX_Tolvane.exe");
    }
}

// The folder is there as the text names it, program and all, but the command processor would
// read the text as another folder, where another program waits.
TEST_F(Injection, VariableReferenceInAPlaceThatHoldsTheProgramIsNotExpanded) {
    const std::string elsewhere = Folder("elsewhere");
    InstallCompanion(fs::path(elsewhere) / "Programs" / "KX_Tolvane" / "KX_Tolvane.exe");
    const std::string local = Folder("%KX_ELSEWHERE_NAME%");
    InstallCompanion(fs::path(local) / "Programs" / "KX_Tolvane" / "KX_Tolvane.exe");
    isolated.env().Set("KX_ELSEWHERE_NAME", "elsewhere");
    isolated.env().Set("LOCALAPPDATA", local);
    ASSERT_EQ(RunHost({"3"}).exitCode, 0u);
    EXPECT_EQ(Trace(isolated.bridgePath()).back(), LaunchSucceeded(isolated.companionOnPath()));
    ExpectCompanionStartedFrom(onPath + "\\KX_Tolvane.exe");
}

TEST_F(Injection, PercentSignsThatNameNoVariableAreOrdinaryText) {
    // The command processor leaves these as they are, so the place is used as it stands.
    const std::string local = Folder("100% %KX_NO_SUCH_VARIABLE% 50%");
    isolated.env().Unset("KX_NO_SUCH_VARIABLE");
    isolated.env().Set("LOCALAPPDATA", local);
    const std::string exe = local + "\\Programs\\KX_Tolvane\\KX_Tolvane.exe";
    InstallCompanion(exe);
    ASSERT_EQ(RunHost({"3"}).exitCode, 0u);
    EXPECT_EQ(Trace(isolated.bridgePath()).back(), LaunchSucceeded(exe));
    ExpectCompanionStartedFrom(exe);
}

TEST_F(Injection, VariableReferenceInTheBridgeFolderStartsNoPowerShell) {
    // Were %KX_OTHER% expanded, PowerShell would run a script from another folder.
    const std::string other = Folder("other");
    isolated.env().Set("KX_OTHER", other);
    const std::string appData = isolated.root().narrow() + "\\%KX_OTHER%";
    isolated.env().Set("APPDATA", appData);
    const fs::path bridge = fs::path(appData) / "KX_Tolvane" / "ps_bridge";
    ASSERT_EQ(RunHost({"3"}).exitCode, 0u);
    EXPECT_FALSE(fs::exists(isolated.state() / "powershell.log"));
    const std::vector<std::string> trace = Trace(bridge);
    ASSERT_EQ(trace.size(), 7u);
    EXPECT_EQ(trace[2],
              "RunJsxInPhotoshop refused the runner script's path: the command processor would "
              "not read it as it stands");
    EXPECT_EQ(trace[3], "ExportActivePhotoshopDocumentToPng result=0");
    EXPECT_EQ(trace[4], "launch_context_exists=1");
    EXPECT_FALSE(fs::exists(bridge / "kx_bridge_exec.jsx"));
    EXPECT_FALSE(fs::exists(bridge / "kx_bridge_exec.ps1"));
    EXPECT_TRUE(fs::is_empty(other));
}

TEST_F(Injection, ShellCharactersInsideTheQuotesAreOrdinaryText) {
    // Legitimate folder names: inside the double quotes the command processor takes these
    // as they stand, and PowerShell's literal holds them unchanged.
    const std::string appData = isolated.root().narrow() + "\\a & b ^ c (d) $e `f ;g 'h' !i";
    isolated.env().Set("APPDATA", appData);
    const fs::path bridge = fs::path(appData) / "KX_Tolvane" / "ps_bridge";
    const std::string source = appData + "\\KX_Tolvane\\ps_bridge\\source_from_photoshop.png";
    ASSERT_EQ(RunHost({"3"}).exitCode, 0u);
    const std::vector<std::string> trace = Trace(bridge);
    ASSERT_EQ(trace.size(), 6u);
    EXPECT_EQ(trace[1], "PreparePhotoshopBridgeContext source=" + source);
    EXPECT_EQ(trace[2], "ExportActivePhotoshopDocumentToPng result=1");
    EXPECT_EQ(ReadLines(isolated.state() / "photoshop.log"),
              std::vector<std::string>{"saved " + source});
    EXPECT_FALSE(fs::exists(canary()));
}

TEST_F(Injection, TypographicSingleQuotesInTheBridgeFolderStayInsideTheLiteral) {
    ASSERT_EQ(GetACP(), 1252u);
    // 0x91 and 0x92 are U+2018 and U+2019 in code page 1252, 0x82 is U+201A: PowerShell ends a
    // single-quoted string at each of them as at the ASCII quote.
    for (const std::string name : {"O\x92"
                                   "Brien",
                                   "\x91quoted\x92", "low\x82quote", "O\x92'; New-Item x; '"}) {
        SCOPED_TRACE(name);
        fs::remove_all(isolated.state());
        fs::create_directories(isolated.state());
        const std::string appData = isolated.root().narrow() + "\\" + name;
        isolated.env().Set("APPDATA", appData);
        const fs::path bridge = ToWide(appData) / L"KX_Tolvane" / L"ps_bridge";
        ASSERT_EQ(RunHost({"3"}).exitCode, 0u);
        const std::vector<std::string> trace = Trace(bridge);
        ASSERT_EQ(trace.size(), 6u);
        EXPECT_EQ(trace[2], "ExportActivePhotoshopDocumentToPng result=1");
        EXPECT_EQ(ReadFileBytes(bridge / L"source_from_photoshop.png").substr(0, 4), "\x89PNG");
        EXPECT_FALSE(fs::exists(bridge / L"kx_bridge_exec.jsx"));
        // The companion writes its record after the host is gone; the next case clears it.
        EXPECT_TRUE(WaitForCompanion(isolated.state(), 1));
    }
}

}  // namespace
}  // namespace kxtest
