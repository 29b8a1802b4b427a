// The export through the real plug-in in a host that is one of two installed versions: each
// version its own server of its own class, as the host's installer registers them, the
// unversioned name following whichever registered last (CurVer). The other version is not
// running: its local server is a stand-in that only records that COM started it. No test may
// start it.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kxtest {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The stand-in host's class for a version, as standins/common/automation_ids.h makes it.
std::wstring ClassOfVersion(unsigned version) {
    wchar_t text[64];
    std::swprintf(text, 64, L"{4B585400-7A1E-4C2F-9A41-5E274B5800%02X}", version);
    return text;
}

bool SetDefault(const std::wstring& key, const std::wstring& value, DWORD type = REG_SZ) {
    HKEY opened = nullptr;
    const std::wstring path = L"Software\\Classes\\" + key;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &opened, nullptr);
    if (status == ERROR_SUCCESS) {
        status =
            RegSetValueExW(opened, nullptr, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(opened);
    }
    return status == ERROR_SUCCESS;
}

// ProgIDs that no installed version's set-up knows, written for as long as this object lives.
class ExtraProgIds {
  public:
    ExtraProgIds() = default;
    ExtraProgIds(const ExtraProgIds&) = delete;
    ExtraProgIds& operator=(const ExtraProgIds&) = delete;
    ~ExtraProgIds() {
        for (const std::wstring& name : names_) {
            EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"Software\\Classes\\" + name).c_str()),
                      ERROR_SUCCESS);
        }
    }
    bool Add(const std::wstring& name, const std::wstring& clsid) {
        names_.push_back(name);
        return SetDefault(name + L"\\CLSID", clsid);
    }

  private:
    std::vector<std::wstring> names_;
};

// Two versions installed, 19.0 (this host, running) and 20.0 (registered last, not running),
// for as long as this object lives; then the prefix's registration is as the set-up made it.
class TwoVersionsInstalled {
  public:
    explicit TwoVersionsInstalled(const IsolatedEnvironment& isolated)
        : started_(isolated.state() / "started.log") {
        const fs::path other = isolated.root().path() / "Adobe Photoshop 2025" / "kx_host.exe";
        fs::create_directories(other.parent_path());
        fs::copy_file(HostPath(), other);
        // This host's own server in another spelling: no quotes, other case, an argument.
        std::wstring own = HostPath().wstring();
        for (wchar_t& c : own) {
            c = static_cast<wchar_t>(std::towlower(c));
        }
        ok_ = SetDefault(L"CLSID\\" + ClassOfVersion(0x19) + L"\\LocalServer32",
                         own + L" /automation") &&
              SetDefault(L"CLSID\\" + ClassOfVersion(0x20) + L"\\LocalServer32",
                         L"\"" + other.wstring() + L"\" --record-start " + started_.wstring()) &&
              // The earlier install's class is still under the unversioned name; COM follows
              // CurVer, which the later install set, and so reaches 20.0.
              SetDefault(L"Photoshop.Application\\CLSID", ClassOfVersion(0x19)) &&
              SetDefault(L"Photoshop.Application\\CurVer", L"Photoshop.Application.200");
    }
    ~TwoVersionsInstalled() {
        // Back to the registration every serving prefix starts with, which also takes away
        // the CurVer and the classes' servers written here.
        EXPECT_EQ(RunProcess(L"\"" + HostPath().wstring() + L"\" --register-automation").exitCode,
                  0u);
    }
    bool ok() const { return ok_; }
    // What COM started of the version that was not running.
    std::vector<std::string> Started() const { return ReadLines(started_); }

  private:
    fs::path started_;
    bool ok_ = false;
};

class PhotoshopVersions : public ::testing::Test {
  protected:
    void SetUp() override {
        // This host serves its own class only, as each installed version does.
        isolated.SetPhotoshop("Photoshop.Application.190", true);
        isolated.PutCompanionOnPath();
        ASSERT_TRUE(versions.ok());
    }
    void TearDown() override { EXPECT_EQ(versions.Started(), std::vector<std::string>{}); }

    fs::path state() const { return isolated.state(); }
    std::string home() const { return isolated.root().narrow() + "\\home"; }
    std::string sourcePath() const { return isolated.bridgeDir() + "\\source_from_photoshop.png"; }
    std::vector<std::string> Trace() const {
        return TraceMessages(isolated.bridgePath() / "kx_tolvane_filter_trace.log");
    }
    std::vector<std::string> ExpectedTrace(const char* exported,
                                           std::vector<std::string> causes = {}) const {
        HandOverCauses lines;
        lines.beforeExportResult = {
            "RunJsxInPhotoshop ProgIDs of this Photoshop: Photoshop.Application.190"};
        lines.beforeExportResult.insert(lines.beforeExportResult.end(), causes.begin(),
                                        causes.end());
        return ExpectedHandOverTrace(home(), sourcePath(), exported, "1",
                                     LaunchSucceeded(isolated.companionOnPath()), lines);
    }
    // The export's trace when the runner was given these names of this Photoshop.
    std::vector<std::string> TraceOfOwn(const std::string& list) const {
        HandOverCauses lines;
        lines.beforeExportResult = {"RunJsxInPhotoshop ProgIDs of this Photoshop: " + list};
        return ExpectedHandOverTrace(home(), sourcePath(), "1", "1",
                                     LaunchSucceeded(isolated.companionOnPath()), lines);
    }
    std::string RunnerScript() const { return ReadFileBytes(state() / "runner_1.ps1"); }
    std::string ExpectedRunner(const char* quotedProgIds) const {
        return ExpectedRunnerScript(isolated.bridgeDir() + "\\kx_bridge_exec.jsx", quotedProgIds);
    }
    bool Exported() const {
        return ReadFileBytes(fs::path(sourcePath())).substr(0, 8) == "\x89PNG\r\n\x1a\n";
    }

    IsolatedEnvironment isolated;
    TwoVersionsInstalled versions{isolated};
};

TEST_F(PhotoshopVersions, OnlyThisPhotoshopIsAskedEvenWhenTheOtherRegisteredLast) {
    const HostResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Trace(), ExpectedTrace("1"));
    EXPECT_TRUE(Exported());
    EXPECT_EQ(ReadLines(state() / "progids.log"),
              std::vector<std::string>{"Photoshop.Application.190 ran"});
    EXPECT_EQ(ReadFileBytes(state() / "runner_1.ps1"),
              ExpectedRunnerScript(isolated.bridgeDir() + "\\kx_bridge_exec.jsx",
                                   "'Photoshop.Application.190'"));
}

// When the unversioned name reaches this Photoshop too, it is asked last: COM may resolve it
// otherwise than this reading of the registry does (by its own CLSID before its CurVer), and
// could reach another version.
TEST_F(PhotoshopVersions, UnversionedNameOfThisPhotoshopIsAskedLast) {
    ASSERT_TRUE(SetDefault(L"Photoshop.Application\\CurVer", L"Photoshop.Application.190"));
    const HostResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Trace(), TraceOfOwn("Photoshop.Application.190,Photoshop.Application"));
    EXPECT_EQ(RunnerScript(),
              ExpectedRunner("'Photoshop.Application.190','Photoshop.Application'"));
    EXPECT_EQ(ReadLines(state() / "progids.log"),
              std::vector<std::string>{"Photoshop.Application.190 ran"});
}

// A version newer than the list the plug-in knows is found among all the registry's names,
// and asked alone. Beside it stands a name no ProgID can have, which any program of the user
// can register among the per-user classes: it names this Photoshop's class too, but is never
// written into the runner script.
TEST_F(PhotoshopVersions, VersionTheListDoesNotKnowIsAskedAlone) {
    ExtraProgIds extra;
    ASSERT_TRUE(extra.Add(L"Photoshop.Application.300", ClassOfVersion(0x19)));
    ASSERT_TRUE(extra.Add(L"Photoshop.Application.300';exit 9;'", ClassOfVersion(0x19)));
    // The known name of this version no longer names its class.
    ASSERT_TRUE(SetDefault(L"Photoshop.Application.190\\CLSID", ClassOfVersion(0x99)));
    const HostResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Trace(), TraceOfOwn("Photoshop.Application.300"));
    EXPECT_EQ(RunnerScript(), ExpectedRunner("'Photoshop.Application.300'"));
    EXPECT_EQ(ReadLines(state() / "progids.log"),
              std::vector<std::string>{"Photoshop.Application.300 ran"});
    EXPECT_TRUE(Exported());
}

// A newer version that the unversioned name's CurVer leads to is found through that CurVer,
// and asked before the unversioned name.
TEST_F(PhotoshopVersions, NewerVersionTheUnversionedNameLeadsToIsAskedBeforeIt) {
    ExtraProgIds extra;
    ASSERT_TRUE(extra.Add(L"Photoshop.Application.300", ClassOfVersion(0x19)));
    ASSERT_TRUE(SetDefault(L"Photoshop.Application.190\\CLSID", ClassOfVersion(0x99)));
    ASSERT_TRUE(SetDefault(L"Photoshop.Application\\CurVer", L"Photoshop.Application.300"));
    const HostResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Trace(), TraceOfOwn("Photoshop.Application.300,Photoshop.Application"));
    EXPECT_EQ(ReadLines(state() / "progids.log"),
              std::vector<std::string>{"Photoshop.Application.300 ran"});
}

// Once a known name is this Photoshop's, the registry's other names are not read at all (that
// takes ten times as long as reading the known names, on every export): a newer name beside
// it is not asked.
TEST_F(PhotoshopVersions, KnownNameOfThisPhotoshopSparesReadingEveryName) {
    ExtraProgIds extra;
    ASSERT_TRUE(extra.Add(L"Photoshop.Application.300", ClassOfVersion(0x19)));
    const HostResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Trace(), TraceOfOwn("Photoshop.Application.190"));
}

// Installers write LocalServer32 as REG_EXPAND_SZ too ("%ProgramFiles%\\..."): it is read with
// its variables expanded, in the host's own environment.
TEST_F(PhotoshopVersions, ExpandableLocalServerNamesThisPhotoshop) {
    isolated.env().Set("KX_PHOTOSHOP_FOLDER", HostPath().parent_path().string());
    ASSERT_TRUE(SetDefault(L"CLSID\\" + ClassOfVersion(0x19) + L"\\LocalServer32",
                           L"%KX_PHOTOSHOP_FOLDER%\\" + HostPath().filename().wstring(),
                           REG_EXPAND_SZ));
    const HostResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Trace(), TraceOfOwn("Photoshop.Application.190"));
    EXPECT_EQ(ReadLines(state() / "progids.log"),
              std::vector<std::string>{"Photoshop.Application.190 ran"});
}

TEST_F(PhotoshopVersions, HostBusyForTenSecondsIsWaitedFor) {
    isolated.env().Set("KX_STANDIN_BUSY_MS", "10000");
    const Clock::time_point start = Clock::now();
    const HostResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_GE(SecondsSince(start), 10.0);
    EXPECT_EQ(Trace(), ExpectedTrace("1"));
    EXPECT_TRUE(Exported());
    const std::vector<std::string> tried = ReadLines(state() / "progids.log");
    ASSERT_GE(tried.size(), 3u);
    EXPECT_EQ(tried.front(), "Photoshop.Application.190 busy");
    EXPECT_EQ(tried.back(), "Photoshop.Application.190 ran");
}

TEST_F(PhotoshopVersions, ScriptThatFailsEndsTheRunWithoutASecondTry) {
    isolated.env().Set("KX_STANDIN_JS_FAILS", "1");
    const HostResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Trace(), ExpectedTrace("0", {"RunJsxInPhotoshop exit=5: the export script failed in "
                                           "Photoshop"}));
    EXPECT_EQ(ReadLines(state() / "progids.log"),
              std::vector<std::string>{"Photoshop.Application.190 error"});
    EXPECT_TRUE(fs::exists(state() / "ran_1.jsx"));
    EXPECT_FALSE(fs::exists(state() / "ran_2.jsx"));
}

TEST_F(PhotoshopVersions, NoDocumentHasItsOwnExitStatus) {
    isolated.SetPhotoshop("Photoshop.Application.190", false);
    const HostResult run = RunHost({"3"});
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_EQ(Trace(),
              ExpectedTrace("0", {"RunJsxInPhotoshop exit=4: no document is open in Photoshop"}));
    EXPECT_EQ(ReadLines(state() / "progids.log"),
              std::vector<std::string>{"Photoshop.Application.190 ran"});
}

// A host that turns every call away for longer than the runner waits, in two settings that
// share every check: the runner asks the first name that answered again and again for a
// minute, asks no other, and gives up with its own status; the companion is started all the
// same. (Each setting serves in a prefix of its own, so the two minutes pass side by side.)
struct BusySetting {
    const char* what;
    bool twoVersions;          // 19.0 runs, 20.0 is installed too and registered last
    const char* answering;     // the names this host serves
    const char* firstName;     // the name the runner asks first, by its rule
    const char* progIdsOfOwn;  // the trace's list of this Photoshop's names, if it has one
};

void PrintTo(const BusySetting& setting, std::ostream* out) {
    *out << setting.what;
}

class BusyHost : public ::testing::TestWithParam<BusySetting> {
  protected:
    void SetUp() override {
        isolated.SetPhotoshop(GetParam().answering, true);
        isolated.PutCompanionOnPath();
        if (GetParam().twoVersions) {
            versions.emplace(isolated);
            ASSERT_TRUE(versions->ok());
        }
    }
    void TearDown() override {
        if (versions) {
            EXPECT_EQ(versions->Started(), std::vector<std::string>{});
        }
    }

    IsolatedEnvironment isolated;
    std::optional<TwoVersionsInstalled> versions;
};

TEST_P(BusyHost, IsAskedForAMinuteOnItsFirstNameAloneThenGivenUp) {
    isolated.env().Set("KX_STANDIN_BUSY", "1");
    const Clock::time_point start = Clock::now();
    const HostResult run = RunHost({"3"});
    const double seconds = SecondsSince(start);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_GE(seconds, 55.0);
    EXPECT_LT(seconds, 90.0);

    HandOverCauses causes;
    if (GetParam().progIdsOfOwn != nullptr) {
        causes.beforeExportResult.push_back(std::string("RunJsxInPhotoshop ProgIDs of this "
                                                        "Photoshop: ") +
                                            GetParam().progIdsOfOwn);
    }
    causes.beforeExportResult.push_back("RunJsxInPhotoshop exit=3: Photoshop stayed busy for 60 s");
    EXPECT_EQ(TraceMessages(isolated.bridgePath() / "kx_tolvane_filter_trace.log"),
              ExpectedHandOverTrace(isolated.root().narrow() + "\\home",
                                    isolated.bridgeDir() + "\\source_from_photoshop.png", "0", "1",
                                    LaunchSucceeded(isolated.companionOnPath()), causes));
    const std::vector<std::string> asked = ReadLines(isolated.state() / "photoshop.log");
    ASSERT_FALSE(asked.empty());
    for (const std::string& line : asked) {
        EXPECT_EQ(line, "rejected busy");
    }
    // Pauses of 250 ms, 500 ms, 1 s, then 2 s make about thirty tries in a minute.
    const std::vector<std::string> tried = ReadLines(isolated.state() / "progids.log");
    EXPECT_GT(tried.size(), 20u);
    for (const std::string& line : tried) {
        EXPECT_EQ(line, std::string(GetParam().firstName) + " busy");
    }
    EXPECT_FALSE(fs::exists(isolated.bridgePath() / "source_from_photoshop.png"));
    EXPECT_TRUE(WaitForCompanion(isolated.state(), 1));
}

INSTANTIATE_TEST_SUITE_P(Settings, BusyHost,
                         ::testing::Values(
                             // No name's server is this host's, so every known name is in the list,
                             // the newest versioned one first.
                             BusySetting{"one Photoshop serving every name", false, "*",
                                         "Photoshop.Application.220", nullptr},
                             BusySetting{"two versions installed, the other never started", true,
                                         "Photoshop.Application.190", "Photoshop.Application.190",
                                         "Photoshop.Application.190"}));

}  // namespace
}  // namespace kxtest
