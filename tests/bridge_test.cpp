// The bridge's scripts, runner, export and launch context, run in this process against real
// folders, with the real command processor starting the stand-in PowerShell.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/script_texts.h"
#include "locations/locations.h"
#include "platform/clock.h"
#include "platform/handles.h"
#include "support/test_support.h"
#include "trace/trace.h"

namespace kxtest {
namespace {

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";

const char kNoDocument[] = "RunJsxInPhotoshop exit=4: no document is open in Photoshop";
const char kContextNotPlacedAccessDenied[] =
    "WriteLaunchContext could not put the launch context in place: error=5";

struct EscapeCase {
    std::string input;
    std::string powerShell;
    std::string json;
};

TEST(Escapes, ChangeOnlyTheBytesTheyName) {
    ASSERT_EQ(GetACP(), 1252u);
    const std::string high = "\x80\x92\xe9\xff";
    const EscapeCase cases[] = {
        {"", "", ""},
        {"C:\\a b\\x.png", "C:\\a b\\x.png", "C:\\\\a b\\\\x.png"},
        {"say \"hi\"", "say \"hi\"", "say \\\"hi\\\""},
        {"O'Brien''", "O''Brien''''", "O'Brien''"},
        {"lf\ncr\rtab\t", "lf\ncr\rtab\t", "lf\\ncr\\rtab\t"},
        {"$x `y` /z", "$x `y` /z", "$x `y` /z"},
        // In code page 1252, 0x92 is U+2019, which PowerShell takes for a quote as well.
        {high, "\x80\x92\x92\xe9\xff", high},
        {"\x91\x82\x93", "\x91\x91\x82\x82\x93", "\x91\x82\x93"},
        // Byte-wise: the second byte of a double-byte character is escaped like any other.
        {"\x95\x5C", "\x95\x5C", "\x95\\\\"},
        {std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(EscapePowerShellString(c.input), c.powerShell) << c.input;
        EXPECT_EQ(EscapeJsonString(c.input), c.json) << c.input;
    }
}

// The JavaScript literal is printable ASCII alone, 0x20 to 0x7E: everything else is a \u escape
// of one UTF-16 code unit, in four hexadecimal digits.
TEST(Escapes, JavaScriptLiteralIsAsciiWithEveryOtherCodeUnitEscaped) {
    const std::pair<std::u16string, std::string> cases[] = {
        {u"", ""},
        {u"C:\\a b\\x.png", "C:\\\\a b\\\\x.png"},
        {u"say \"hi\" O'Brien", "say \\\"hi\\\" O'Brien"},
        {u" ~", " ~"},
        {u"lf\ncr\rtab\t\x1F\x7F", "lf\\u000Acr\\u000Dtab\\u0009\\u001F\\u007F"},
        {std::u16string(u"a\0b", 3), "a\\u0000b"},
        {u"caf\u00E9 O\u2019B", "caf\\u00E9 O\\u2019B"},
        // Both of these end in 0x5C in Shift-JIS; here they are only their code units.
        {u"\u8868x1\\\u30BD1", "\\u8868x1\\\\\\u30BD1"},
        {u"\u042E\u043B\u0438\u044F", "\\u042E\\u043B\\u0438\\u044F"},
        // Beyond the Basic Multilingual Plane: the two surrogates, each escaped.
        {u"\U0001F600", "\\uD83D\\uDE00"},
        {u"\uFFFF", "\\uFFFF"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(EscapeJsString(input), expected) << expected;
    }
}

// PowerShell reads the script in the ANSI code page whatever mode the file APIs are in. In OEM
// mode (437) 0x82, 0x91 and 0x92 are letters, but 1252 reads them as quotes.
TEST(Escapes, PowerShellQuotesOfTheAnsiCodePageAreDoubledInOemMode) {
    ASSERT_EQ(GetACP(), 1252u);
    ASSERT_EQ(GetOEMCP(), 437u);
    SetFileApisToOEM();
    const std::string escaped = EscapePowerShellString("a'\x82\x91\x92\xe9");
    SetFileApisToANSI();
    EXPECT_EQ(escaped, "a''\x82\x82\x91\x91\x92\x92\xe9");
}

// The spelled escape for the code pages a user's machine may have, independent of this one.
TEST(Escapes, PowerShellQuotesAreFoundOnlyWhereACharacterStarts) {
    SingleQuoteSpelling cp932;
    cp932.quotes = {"'", "\x81\x65", "\x81\x66"};
    for (unsigned byte = 0x81; byte <= 0x9F; ++byte) cp932.leadBytes[byte] = true;
    for (unsigned byte = 0xE0; byte <= 0xFC; ++byte) cp932.leadBytes[byte] = true;
    // 0x82 0x81 is a full-width letter: its second byte and the next 'f' only look like U+2019.
    EXPECT_EQ(EscapePowerShellStringSpelled("C:\\\x82\x81"
                                            "f",
                                            cp932),
              "C:\\\x82\x81"
              "f");
    EXPECT_EQ(EscapePowerShellStringSpelled("C:\\\x81\x66"
                                            "f'",
                                            cp932),
              "C:\\\x81\x66\x81\x66"
              "f''");
    // A lead byte at the very end stands alone.
    EXPECT_EQ(EscapePowerShellStringSpelled("a'\x81", cp932), "a''\x81");

    SingleQuoteSpelling utf8;
    utf8.quotes = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
    EXPECT_EQ(EscapePowerShellStringSpelled("O\xE2\x80\x99"
                                            "B \xE2\x80\x9C",
                                            utf8),
              "O\xE2\x80\x99\xE2\x80\x99"
              "B \xE2\x80\x9C");
}

TEST(Texts, ExportScriptIsOneLineAroundTheEscapedTarget) {
    const std::string script = BuildExportScript(u"C:\\a b\\x.png");
    EXPECT_EQ(script, ExpectedExportScript("C:\\\\a b\\\\x.png"));
    // The head ends with the opening quote of the File constructor's literal.
    EXPECT_EQ(script.substr(0, 76),
              "if (app.documents.length === 0) { \"ERR_NO_DOC\"; } else { var _f = new File(\"");
    const size_t fixed = ExpectedExportScript("").size();
    // Each code unit takes one byte, two with its backslash, or six as a \u escape.
    const std::pair<std::u16string, size_t> targets[] = {
        {u"", 0}, {u"C:\\a b\\x.png", 14}, {u"q\"\"\\'", 8}, {u"\u8868\n\U0001F600", 24}};
    for (const auto& [target, length] : targets) {
        const std::string text = BuildExportScript(target);
        EXPECT_EQ(text.size(), fixed + length);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_TRUE(
            std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }));
    }
}

// The narrow target is read in the file-API code page, 1252 here.
TEST(Texts, ExportScriptNamesTheTargetByItsCharacters) {
    ASSERT_EQ(GetACP(), 1252u);
    EXPECT_EQ(ExportScriptForTarget("C:\\caf\xe9\\O\x92s\\x.png"),
              ExpectedExportScript("C:\\\\caf\\u00E9\\\\O\\u2019s\\\\x.png"));
}

TEST(Texts, RunnerScriptIsTheWholeProgramAroundTheQuotedPath) {
    const std::string path = "C:\\a b'c\\kx_bridge_exec.jsx";
    const std::string script =
        BuildRunnerScript(EscapePowerShellString(path), KnownPhotoshopProgIds());
    EXPECT_EQ(script, ExpectedRunnerScript("C:\\a b''c\\kx_bridge_exec.jsx"));
    EXPECT_EQ(script.size(), ExpectedRunnerScript("").size() + path.size() + 1);
    EXPECT_EQ(BuildRunnerScript("p", {"Photoshop.Application.190", "Photoshop.Application"}),
              ExpectedRunnerScript("p", "'Photoshop.Application.190','Photoshop.Application'"));
    // The whole line inside one more pair of quotes, which the command processor takes away.
    EXPECT_EQ(
        BuildPowerShellCommandLine("C:\\W\\System32\\WindowsPowerShell\\v1.0\\powershell.exe",
                                   "C:\\a b\\kx_bridge_exec.ps1"),
        "\"\"C:\\W\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\" -nop -noni -ep bypass "
        "-file \"C:\\a b\\kx_bridge_exec.ps1\" >NUL 2>&1\"");
}

// A bridge folder in a private data folder and a serving stand-in host configured per test.
class Bridge : public ::testing::Test {
  protected:
    void SetUp() override { Photoshop("*", true); }

    // The host reads its configuration when it starts, so each change starts a new one.
    void Photoshop(const std::string& answering, bool documentOpen) {
        isolated.SetPhotoshop(answering, documentOpen);
        host.reset();
        host.emplace();
    }
    fs::path state() const { return isolated.state(); }
    fs::path bridge() const { return isolated.bridgePath(); }
    std::string jsxPath() const { return isolated.bridgeDir() + "\\kx_bridge_exec.jsx"; }
    std::string runnerPath() const { return isolated.bridgeDir() + "\\kx_bridge_exec.ps1"; }
    std::string sourcePath() const { return isolated.bridgeDir() + "\\source_from_photoshop.png"; }
    std::vector<std::string> Record(const char* name) const { return ReadLines(state() / name); }
    bool NoScriptsLeft() const {
        return !fs::exists(bridge() / "kx_bridge_exec.jsx") &&
               !fs::exists(bridge() / "kx_bridge_exec.ps1");
    }

    IsolatedEnvironment isolated;
    std::optional<ServingHost> host;
};

TEST_F(Bridge, RunnerHasPhotoshopRunTheJsxAndCleansUp) {
    EXPECT_TRUE(RunJsxInPhotoshop("var x = 1;"));
    EXPECT_EQ(Record("powershell.log"),
              std::vector<std::string>{"-nop | -noni | -ep | bypass | -file | " + runnerPath()});
    // A temporary folder holds no quote, so the path stands in the literal as it is.
    ASSERT_EQ(jsxPath().find_first_of("'\x91\x92\x82"), std::string::npos);
    const std::string runner = ReadFileBytes(state() / "runner_1.ps1");
    EXPECT_EQ(runner, ExpectedRunnerScript(jsxPath()));
    EXPECT_EQ(runner.size(), ExpectedRunnerScript("").size() + jsxPath().size());
    EXPECT_EQ(ReadFileBytes(state() / "ran_1.jsx"), "var x = 1;");
    EXPECT_EQ(Record("progids.log"), std::vector<std::string>{"Photoshop.Application.220 ran"});
    // No script arguments, and execution mode 1 (psNeverShowDebugger): an error in the script
    // comes back as the call's error instead of opening the debugger.
    EXPECT_EQ(Record("arguments.log"), std::vector<std::string>{"arguments=empty mode=1"});
    EXPECT_TRUE(NoScriptsLeft());
}

// PowerShell and everything it starts are held in a job, so that an export that outstays its
// bound can be ended whole.
TEST_F(Bridge, RunnerRunsPowerShellInAJob) {
    BOOL testInJob = TRUE;
    ASSERT_TRUE(IsProcessInJob(GetCurrentProcess(), nullptr, &testInJob));
    ASSERT_FALSE(testInJob) << "a job of the test's own would hold PowerShell whatever happens";
    EXPECT_TRUE(RunJsxInPhotoshop("x"));
    EXPECT_EQ(Record("jobs.log"), std::vector<std::string>{"in a job"});
}

// The versioned names newest first; the unversioned one, whose version the registry decides,
// last.
TEST_F(Bridge, RunnerTriesEveryProgIdInOrder) {
    Photoshop("Photoshop.Application", true);
    EXPECT_TRUE(RunJsxInPhotoshop("x"));
    const std::vector<std::string> tried = Record("progids.log");
    ASSERT_EQ(tried.size(), 11u);
    for (int version = 220, i = 0; version >= 130; version -= 10, ++i) {
        EXPECT_EQ(tried[i], "Photoshop.Application." + std::to_string(version) + " none");
    }
    EXPECT_EQ(tried.back(), "Photoshop.Application ran");
}

TEST_F(Bridge, RunnerFailsWhenPhotoshopCannotRunTheScript) {
    struct Case {
        const char* answering;
        bool scriptFails;
        const char* forcedExit;
        size_t scriptsRun;
        const char* traced;
    };
    const Case cases[] = {
        // The runner's own status when no ProgID gives an object.
        {"", false, "", 0, "RunJsxInPhotoshop exit=2: no Photoshop could be reached"},
        // A script that fails ends the run: no other ProgID is asked to run it again.
        {"*", true, "", 1, "RunJsxInPhotoshop exit=5: the export script failed in Photoshop"},
        {"Photoshop.Application.190", true, "", 1,
         "RunJsxInPhotoshop exit=5: the export script failed in Photoshop"},
        {"*", false, "1", 1,
         "RunJsxInPhotoshop exit=1: PowerShell stopped before the runner script's end (a policy "
         "refused it, or it could not be read)"},
        {"*", false, "6", 1,
         "RunJsxInPhotoshop exit=6: PowerShell runs in Constrained Language mode"},
        // A crash ends it with the exception's code, EXCEPTION_ACCESS_VIOLATION.
        {"*", false, "crash", 1, "RunJsxInPhotoshop exit=3221225477: PowerShell ended abnormally"},
    };
    for (const Case& c : cases) {
        fs::remove_all(state());
        fs::create_directories(state());
        isolated.env().Set("KX_STANDIN_JS_FAILS", c.scriptFails ? "1" : "0");
        Photoshop(c.answering, true);
        isolated.env().Set("KX_STANDIN_EXIT", c.forcedExit);
        EXPECT_FALSE(RunJsxInPhotoshop("x")) << c.answering << " " << c.forcedExit;
        EXPECT_EQ(Record("powershell.log").size(), 1u);
        size_t ran = 0;
        while (fs::exists(state() / ("ran_" + std::to_string(ran + 1) + ".jsx"))) {
            ++ran;
        }
        EXPECT_EQ(ran, c.scriptsRun) << c.answering;
        EXPECT_TRUE(NoScriptsLeft()) << c.answering << " " << c.forcedExit;
        EXPECT_EQ(TraceMessages(bridge() / "plugin_trace.log"), std::vector<std::string>{c.traced});
        fs::remove_all(bridge());
    }
}

// PATH plays no part: not an empty one, nor a folder first on it that holds a powershell.exe
// of its own (here no program at all, which the command processor could not run).
TEST_F(Bridge, RunnerStartsPowerShellByItsFullPathWhateverPathSays) {
    const std::string planted = MakeFolder(isolated.root(), "planted");
    WriteFileBytes(fs::path(planted) / "powershell.exe", "not a program");
    for (const std::string& path : {std::string(), planted}) {
        fs::remove_all(state());
        fs::create_directories(state());
        if (path.empty()) {
            isolated.env().SetEmpty("PATH");
        } else {
            isolated.env().Set("PATH", path);
        }
        EXPECT_TRUE(RunJsxInPhotoshop("x")) << path;
        EXPECT_EQ(
            Record("powershell.log"),
            std::vector<std::string>{"-nop | -noni | -ep | bypass | -file | " + runnerPath()});
        EXPECT_TRUE(NoScriptsLeft());
    }
}

// What can fail now is the program at that path: gone, blocked, or held by a scanner. Held
// here without sharing, Wine's command processor cannot run it and ends with 9009, as it
// does for a program that is not there. (This test's Wine prefix is its own.)
TEST_F(Bridge, RunnerWhosePowerShellCannotBeStartedFailsAndCleansUp) {
    UniqueFileHandle held(CreateFileW(SystemPowerShell().c_str(), GENERIC_READ, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held) << GetLastError();
    EXPECT_FALSE(RunJsxInPhotoshop("x"));
    held.reset();
    EXPECT_FALSE(fs::exists(state() / "powershell.log"));
    EXPECT_TRUE(NoScriptsLeft());
    EXPECT_EQ(TraceMessages(bridge() / "plugin_trace.log"),
              std::vector<std::string>{
                  "RunJsxInPhotoshop exit=9009: the command processor found no powershell"});
}

// Windows PowerShell's console host ends with 0xFFFD0000 when the -File script is not there
// as it starts; the stand-in does so when the script is gone, and here on request.
TEST_F(Bridge, PowerShellThatRefusesItsCommandLineIsTracedInWords) {
    isolated.env().Set("KX_STANDIN_EXIT", "bad-parameter");
    EXPECT_FALSE(RunJsxInPhotoshop("x"));
    EXPECT_TRUE(NoScriptsLeft());
    EXPECT_EQ(TraceMessages(bridge() / "plugin_trace.log"),
              std::vector<std::string>{"RunJsxInPhotoshop exit=4294770688: PowerShell refused its "
                                       "command line (the script file was not there when it "
                                       "started)"});
}

TEST(StandInPowerShell, EndsWith0xFFFD0000ForAScriptThatIsNotThere) {
    TempDir dir;
    const ProcessResult run =
        RunProcess(L"\"" + SystemPowerShell().wstring() + L"\" -nop -noni -ep bypass -file \"" +
                   (dir.path() / L"gone.ps1").wstring() + L"\"");
    EXPECT_EQ(run.exitCode, 0xFFFD0000u);
}

// Another process, while the export runs, tries to change each script: to write it, to put a
// file of its own over it, to rename it and to delete it. Each is refused, and the stand-ins,
// which read as PowerShell does (sharing reading only), still read both.
TEST_F(Bridge, ScriptsCannotBeChangedByAnotherProcessWhileTheExportRuns) {
    // Long enough a save that the attempts fall within it.
    isolated.env().Set("KX_STANDIN_SAVE_MS", "3000");
    Photoshop("*", true);
    const fs::path report = isolated.root().path() / "tamper.txt";
    std::wstring line = L"\"" + (BinDir() / L"kx_tamper.exe").wstring() + L"\" \"" +
                        (state() / L"powershell.log").wstring() + L"\" 60000 \"" +
                        report.wstring() + L"\"";
    for (const std::string& file : {jsxPath(), runnerPath()}) {
        line += L" \"" + fs::path(file).wstring() + L"\"";
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &info))
        << GetLastError();
    const UniqueProcess tamper(info);

    EXPECT_TRUE(ExportActivePhotoshopDocumentToPng(sourcePath()));
    ASSERT_EQ(WaitForSingleObject(tamper.process.get(), 30000), WAIT_OBJECT_0);
    DWORD status = 1;
    ASSERT_TRUE(GetExitCodeProcess(tamper.process.get(), &status));
    const std::vector<std::string> attempts = ReadLines(report);
    EXPECT_EQ(status, 0u) << (attempts.empty() ? "" : attempts.back());
    const std::vector<std::string> expected = {
        "kx_bridge_exec.jsx write",  "kx_bridge_exec.jsx replace", "kx_bridge_exec.jsx rename",
        "kx_bridge_exec.jsx delete", "kx_bridge_exec.ps1 write",   "kx_bridge_exec.ps1 replace",
        "kx_bridge_exec.ps1 rename", "kx_bridge_exec.ps1 delete"};
    ASSERT_EQ(attempts.size(), expected.size() + 1);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(attempts[i].substr(0, expected[i].size() + 15), expected[i] + " refused error=")
            << attempts[i];
    }
    // What the stand-ins read is what the plug-in wrote, and the export went through.
    EXPECT_EQ(ReadFileBytes(state() / "ran_1.jsx"),
              ExpectedExportScript(DoubleBackslashes(sourcePath())));
    EXPECT_EQ(ReadFileBytes(state() / "runner_1.ps1"), ExpectedRunnerScript(jsxPath()));
    EXPECT_EQ(Record("photoshop.log"), std::vector<std::string>{"saved " + sourcePath()});
    EXPECT_TRUE(NoScriptsLeft());
}

// A hard link planted at a script's name is not written through: the file it leads to, which
// could be any file the user may write, keeps its content.
TEST_F(Bridge, HardLinkPlantedAtAScriptsNameLeavesItsTargetAlone) {
    fs::create_directories(bridge());
    const fs::path targets = MakeFolder(isolated.root(), "targets");
    for (const char* name : {"kx_bridge_exec.jsx", "kx_bridge_exec.ps1"}) {
        WriteFileBytes(targets / name, std::string("precious ") + name);
        ASSERT_TRUE(CreateHardLinkW((bridge() / name).c_str(), (targets / name).c_str(), nullptr))
            << GetLastError();
    }
    EXPECT_TRUE(RunJsxInPhotoshop("var x = 1;"));
    EXPECT_EQ(ReadFileBytes(state() / "ran_1.jsx"), "var x = 1;");
    EXPECT_EQ(ReadFileBytes(state() / "runner_1.ps1"), ExpectedRunnerScript(jsxPath()));
    for (const char* name : {"kx_bridge_exec.jsx", "kx_bridge_exec.ps1"}) {
        EXPECT_EQ(ReadFileBytes(targets / name), std::string("precious ") + name);
    }
    EXPECT_TRUE(NoScriptsLeft());
}

TEST_F(Bridge, RunnerScriptThatCannotBeWrittenStartsNothing) {
    fs::create_directories(bridge() / "kx_bridge_exec.ps1");
    EXPECT_FALSE(RunJsxInPhotoshop("the given text"));
    EXPECT_FALSE(fs::exists(state() / "powershell.log"));
    EXPECT_EQ(ReadFileBytes(bridge() / "kx_bridge_exec.jsx"), "the given text");
    EXPECT_TRUE(fs::is_directory(bridge() / "kx_bridge_exec.ps1"));
    // A folder is not removed as a file is.
    EXPECT_EQ(TraceMessages(bridge() / "plugin_trace.log"),
              std::vector<std::string>{"RunJsxInPhotoshop refused to run: kx_bridge_exec.ps1 could "
                                       "not be written and held: the name could not be cleared "
                                       "error=5"});
}

TEST_F(Bridge, JsxFileThatCannotBeWrittenStartsNothing) {
    fs::create_directories(bridge() / "kx_bridge_exec.jsx");
    EXPECT_FALSE(RunJsxInPhotoshop("x"));
    EXPECT_EQ(TraceMessages(bridge() / "plugin_trace.log"),
              std::vector<std::string>{"RunJsxInPhotoshop refused to run: kx_bridge_exec.jsx could "
                                       "not be written and held: the name could not be cleared "
                                       "error=5"});
    EXPECT_FALSE(fs::exists(state() / "powershell.log"));
    EXPECT_FALSE(fs::exists(bridge() / "kx_bridge_exec.ps1"));
}

TEST_F(Bridge, RunnerReplacesEarlierScriptFiles) {
    fs::create_directories(bridge());
    WriteFileBytes(bridge() / "kx_bridge_exec.jsx", std::string(5000, 'j'));
    WriteFileBytes(bridge() / "kx_bridge_exec.ps1", std::string(5000, 'p'));
    EXPECT_TRUE(RunJsxInPhotoshop("short"));
    EXPECT_EQ(ReadFileBytes(state() / "ran_1.jsx"), "short");
    EXPECT_EQ(ReadFileBytes(state() / "runner_1.ps1"), ExpectedRunnerScript(jsxPath()));
    EXPECT_TRUE(NoScriptsLeft());
}

TEST_F(Bridge, BridgeFolderWithSpacesAndSingleQuotesIsQuotedForBothLanguages) {
    const std::string appData = isolated.root().narrow() + "\\it's a b";
    isolated.env().Set("APPDATA", appData);
    const std::string bridgeDir = appData + "\\KX_Tolvane\\ps_bridge";
    const std::string target = bridgeDir + "\\source_from_photoshop.png";
    EXPECT_TRUE(ExportActivePhotoshopDocumentToPng(target));
    const std::vector<std::string> runner = ReadLines(state() / "runner_1.ps1");
    ASSERT_GE(runner.size(), 2u);
    EXPECT_EQ(runner[1], "$jsxPath = '" + isolated.root().narrow() +
                             "\\it''s a b\\KX_Tolvane\\ps_bridge\\kx_bridge_exec.jsx'");
    EXPECT_EQ(Record("powershell.log").back(),
              "-nop | -noni | -ep | bypass | -file | " + bridgeDir + "\\kx_bridge_exec.ps1");
    EXPECT_EQ(Record("photoshop.log"), std::vector<std::string>{"saved " + target});
    EXPECT_EQ(ReadFileBytes(fs::path(target)).substr(0, 8), kPngSignature);
}

TEST_F(Bridge, ExportSavesAPngAtTheTarget) {
    EXPECT_TRUE(ExportActivePhotoshopDocumentToPng(sourcePath()));
    EXPECT_EQ(ReadFileBytes(state() / "ran_1.jsx"),
              ExpectedExportScript(DoubleBackslashes(sourcePath())));
    EXPECT_EQ(ReadFileBytes(fs::path(sourcePath())).substr(0, 8), kPngSignature);
    EXPECT_TRUE(NoScriptsLeft());
}

TEST_F(Bridge, ExportResultIsThisRunsSaveAndNothingElse) {
    enum class Before { kNothing, kEarlierImage, kHeldImage, kHeldSharingDeletion, kFolder };
    enum class After { kNothing, kNewImage, kEarlierImage, kFolder };
    struct Case {
        const char* what;
        const char* answering;
        bool documentOpen;
        const char* exitStatus;
        Before before;
        bool result;
        bool powerShellStarted;
        After after;
        const char* traced;  // the line that names the cause, if any
    };
    const Case cases[] = {
        {"document", "*", true, "", Before::kNothing, true, true, After::kNewImage, nullptr},
        {"document, earlier image replaced", "*", true, "", Before::kEarlierImage, true, true,
         After::kNewImage, nullptr},
        {"no document", "*", false, "", Before::kNothing, false, true, After::kNothing,
         kNoDocument},
        // The earlier image is gone before Photoshop is asked, so it cannot pass for this one.
        {"no document, earlier image", "*", false, "", Before::kEarlierImage, false, true,
         After::kNothing, kNoDocument},
        {"no Photoshop, earlier image", "", true, "", Before::kEarlierImage, false, true,
         After::kNothing, "RunJsxInPhotoshop exit=2: no Photoshop could be reached"},
        // Photoshop saved, then PowerShell failed: what it left is not taken for an export.
        {"saved, then PowerShell ending with 1", "*", true, "1", Before::kNothing, false, true,
         After::kNothing,
         "RunJsxInPhotoshop exit=1: PowerShell stopped before the runner script's end (a policy "
         "refused it, or it could not be read)"},
        // What cannot be removed would stand in the save's way too: Photoshop is not asked.
        {"folder at the target", "*", true, "", Before::kFolder, false, false, After::kFolder,
         "ExportActivePhotoshopDocumentToPng could not remove the earlier image: error=5"},
        {"earlier image held open", "*", true, "", Before::kHeldImage, false, false,
         After::kEarlierImage,
         "ExportActivePhotoshopDocumentToPng could not remove the earlier image: error=32"},
        // Removed, but there until its holder lets go: ERROR_DELETE_PENDING. It goes with the
        // holder's handle, after the export has given up on it.
        {"earlier image held open with deletion shared", "*", true, "",
         Before::kHeldSharingDeletion, false, false, After::kNothing,
         "ExportActivePhotoshopDocumentToPng could not remove the earlier image: error=303"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(bridge());
        fs::remove_all(state());
        fs::create_directories(bridge());
        fs::create_directories(state());
        const fs::path target(sourcePath());
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.before != Before::kNothing && c.before != Before::kFolder) {
            WriteFileBytes(target, "earlier");
        }
        if (c.before == Before::kHeldImage || c.before == Before::kHeldSharingDeletion) {
            // Read and write sharing, as a viewer might hold it, and delete sharing or not.
            const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE |
                                  (c.before == Before::kHeldImage ? 0 : FILE_SHARE_DELETE);
            held = CreateFileW(target.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        if (c.before == Before::kFolder) {
            fs::create_directories(target);
        }
        Photoshop(c.answering, c.documentOpen);
        isolated.env().Set("KX_STANDIN_EXIT", c.exitStatus);

        EXPECT_EQ(ExportActivePhotoshopDocumentToPng(sourcePath()), c.result);
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        EXPECT_EQ(fs::exists(state() / "powershell.log"), c.powerShellStarted);
        switch (c.after) {
            case After::kNothing:
                EXPECT_FALSE(fs::exists(target));
                break;
            case After::kNewImage:
                EXPECT_EQ(ReadFileBytes(target).substr(0, 8), kPngSignature);
                break;
            case After::kEarlierImage:
                EXPECT_EQ(ReadFileBytes(target), "earlier");
                break;
            case After::kFolder:
                EXPECT_TRUE(fs::is_directory(target));
                break;
        }
        EXPECT_TRUE(NoScriptsLeft());
        EXPECT_EQ(
            TraceMessages(bridge() / "kx_tolvane_filter_trace.log"),
            c.traced != nullptr ? std::vector<std::string>{c.traced} : std::vector<std::string>{});
        isolated.env().Unset("KX_STANDIN_EXIT");
    }
}

class LaunchContextFile : public Bridge {
  protected:
    fs::path file() const { return bridge() / "launch_context.json"; }
};

TEST_F(LaunchContextFile, HoldsThePathAndTheTimeOfTheCall) {
    const std::string source = "C:\\x\\\"q\"\\";
    const std::string escaped = "C:\\\\x\\\\\\\"q\\\"\\\\";
    const std::int64_t before = CurrentUnixTimeMillis();
    EXPECT_TRUE(WriteLaunchContext(source));
    const std::int64_t after = CurrentUnixTimeMillis();
    const std::string bytes = ReadFileBytes(file());
    const std::string head = "{\n  \"sourcePath\": \"" + escaped + "\",\n  \"timestamp\": ";
    ASSERT_EQ(bytes.compare(0, head.size(), head), 0) << bytes;
    const std::string digits = bytes.substr(head.size(), bytes.size() - head.size() - 3);
    EXPECT_EQ(bytes.substr(bytes.size() - 3), "\n}\n");
    EXPECT_EQ(digits.size(), 13u);
    const std::int64_t stamp = std::stoll(digits);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(bytes.size(), 40 + escaped.size() + digits.size());
}

TEST_F(LaunchContextFile, ReplacesALongerEarlierContext) {
    fs::create_directories(bridge());
    WriteFileBytes(file(), std::string(4096, 'x'));
    EXPECT_TRUE(WriteLaunchContext(""));
    const std::string bytes = ReadFileBytes(file());
    EXPECT_EQ(bytes.size(), 40u + 13u);
    EXPECT_EQ(bytes.find('x'), std::string::npos);
}

TEST_F(LaunchContextFile, ContextThatCannotBeReplacedLeavesTheEarlierOneAndNoTemporaryFile) {
    EXPECT_TRUE(WriteLaunchContext("earlier"));
    const std::string earlier = ReadFileBytes(file());
    HANDLE held = CreateFileW(file().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(WriteLaunchContext("later"));
    CloseHandle(held);
    EXPECT_EQ(ReadFileBytes(file()), earlier);
    EXPECT_FALSE(fs::exists(bridge() / "launch_context.json.tmp"));

    fs::remove(file());
    fs::create_directories(file());
    EXPECT_FALSE(WriteLaunchContext("later"));
    EXPECT_TRUE(fs::is_empty(file()));
    EXPECT_FALSE(fs::exists(bridge() / "launch_context.json.tmp"));

    // A temporary file that cannot be made: nothing is written at all.
    fs::remove_all(file());
    fs::create_directories(bridge() / "launch_context.json.tmp");
    EXPECT_FALSE(WriteLaunchContext("later"));
    EXPECT_FALSE(fs::exists(file()));

    // Each failure says why, once, where it happened.
    EXPECT_EQ(TraceMessages(bridge() / "kx_tolvane_filter_trace.log"),
              std::vector<std::string>(3, kContextNotPlacedAccessDenied));
}

class BridgeContext : public Bridge {
  protected:
    std::vector<std::string> Trace() const {
        return TraceMessages(bridge() / "kx_tolvane_filter_trace.log");
    }
    // With the lines that name a cause before the result they explain.
    std::vector<std::string> ExpectedTrace(const std::string& source, const char* exported,
                                           const char* exists, const char* exportCause = nullptr,
                                           const char* contextCause = nullptr) const {
        std::vector<std::string> lines = {"PreparePhotoshopBridgeContext source=" + source};
        if (exportCause != nullptr) {
            lines.push_back(exportCause);
        }
        lines.push_back(std::string("ExportActivePhotoshopDocumentToPng result=") + exported);
        if (contextCause != nullptr) {
            lines.push_back(contextCause);
        }
        lines.push_back(std::string("launch_context_exists=") + exists);
        return lines;
    }
    std::string ContextSourcePath() const {
        const std::string bytes = ReadFileBytes(bridge() / "launch_context.json");
        const std::string key = "\"sourcePath\": \"";
        const size_t start = bytes.find(key) + key.size();
        return bytes.substr(start, bytes.find("\",\n", start) - start);
    }
};

TEST_F(BridgeContext, ExportsWritesTheContextAndTracesEachStep) {
    PreparePhotoshopBridgeContext();
    EXPECT_EQ(Trace(), ExpectedTrace(sourcePath(), "1", "1"));
    EXPECT_EQ(ReadFileBytes(fs::path(sourcePath())).substr(0, 8), kPngSignature);
    EXPECT_EQ(ContextSourcePath(), DoubleBackslashes(sourcePath()));
    EXPECT_TRUE(NoScriptsLeft());
    EXPECT_EQ(ReadLines(bridge() / "plugin_trace.log"),
              ReadLines(bridge() / "kx_tolvane_filter_trace.log"));
}

TEST_F(BridgeContext, FailedExportStillWritesTheContext) {
    Photoshop("*", false);
    PreparePhotoshopBridgeContext();
    EXPECT_EQ(Trace(), ExpectedTrace(sourcePath(), "0", "1", kNoDocument));
    EXPECT_FALSE(fs::exists(fs::path(sourcePath())));
    EXPECT_EQ(ContextSourcePath(), DoubleBackslashes(sourcePath()));
}

TEST_F(BridgeContext, ContextThatCannotBeWrittenIsTracedAsMissing) {
    // A folder in the way, and an earlier context held open by a reader that shares nothing.
    fs::create_directories(bridge() / "launch_context.json" / "inside");
    PreparePhotoshopBridgeContext();
    EXPECT_EQ(Trace(),
              ExpectedTrace(sourcePath(), "1", "0", nullptr, kContextNotPlacedAccessDenied));
    EXPECT_TRUE(fs::is_directory(bridge() / "launch_context.json" / "inside"));

    fs::remove_all(bridge());
    fs::create_directories(bridge());
    WriteFileBytes(bridge() / "launch_context.json", "earlier");
    HANDLE held = CreateFileW((bridge() / "launch_context.json").c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    PreparePhotoshopBridgeContext();
    CloseHandle(held);
    EXPECT_EQ(Trace(),
              ExpectedTrace(sourcePath(), "1", "0", nullptr, kContextNotPlacedAccessDenied));
    EXPECT_EQ(ReadFileBytes(bridge() / "launch_context.json"), "earlier");
    EXPECT_FALSE(fs::exists(bridge() / "launch_context.json.tmp"));
}

TEST_F(BridgeContext, BridgeFolderThatCannotBeMadeRunsNoScriptAndStops) {
    // The data folder is a file: no folder, so no script, no context and no trace line.
    WriteFileBytes(fs::path(isolated.appData()), "in the way");
    EXPECT_NO_THROW(PreparePhotoshopBridgeContext());
    EXPECT_FALSE(fs::exists(state() / "powershell.log"));
    EXPECT_EQ(ReadFileBytes(fs::path(isolated.appData())), "in the way");
    EXPECT_FALSE(fs::exists(bridge()));
}

TEST_F(BridgeContext, BridgeFolderWithSpacesIsTracedAsItIs) {
    const std::string appData = isolated.root().narrow() + "\\with  two spaces";
    isolated.env().Set("APPDATA", appData);
    const std::string source = appData + "\\KX_Tolvane\\ps_bridge\\source_from_photoshop.png";
    PreparePhotoshopBridgeContext();
    EXPECT_EQ(TraceMessages(fs::path(appData) / "KX_Tolvane" / "ps_bridge" / "plugin_trace.log"),
              ExpectedTrace(source, "1", "1"));
}

TEST_F(BridgeContext, SecondRunReusesTheSameFiles) {
    PreparePhotoshopBridgeContext();
    const std::string first = ReadFileBytes(bridge() / "launch_context.json");
    Photoshop("*", false);  // this run saves nothing: the first run's image must not count
    PreparePhotoshopBridgeContext();
    const std::vector<std::string> trace = Trace();
    ASSERT_EQ(trace.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(trace.begin() + 3, trace.end()),
              ExpectedTrace(sourcePath(), "0", "1", kNoDocument));
    EXPECT_EQ(ReadFileBytes(bridge() / "launch_context.json").size(), first.size());
    EXPECT_EQ(EntryNames(bridge()),
              (std::vector<std::string>{"kx_tolvane_filter_trace.log", "launch_context.json",
                                        "plugin_trace.log"}));
}

}  // namespace
}  // namespace kxtest
