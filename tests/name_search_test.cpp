// Where the bare name KX_Tolvane.exe leads: PATH's folders in order, then the App Paths key of
// the user, then the machine's, never the current folder; against real folders and a registry
// of the test's own. The rules are those of Windows' start (the command processor's PATH
// search, then the shell's App Paths), less the current folder.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launch/name_search.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

using Hive = PrivateRegistry::Hive;

// Makes the folder the current one for the test's duration.
class CurrentFolder {
  public:
    explicit CurrentFolder(const fs::path& folder) : saved_(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CurrentFolder() {
        std::error_code ec;
        fs::current_path(saved_, ec);
    }

  private:
    fs::path saved_;
};

struct AppPath {
    Hive hive;
    const wchar_t* name;  // null: the default value
    DWORD type;
    std::wstring value;
};

class NameSearch : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"a", "b", "current\\rel"}) {
            fs::create_directories(At(name));
            WriteFileBytes(At(name) + "\\KX_Tolvane.exe", "program");
        }
        WriteFileBytes(At("current") + "\\KX_Tolvane.exe", "program");
        fs::create_directories(At("named") + "\\KX_Tolvane.exe");
        fs::create_directories(At("empty"));
        // The command processor would replace %KX_DEFINED% in the command line.
        env.Set("KX_DEFINED", "C:\\elsewhere");
        fs::create_directories(At("%KX_DEFINED%"));
        WriteFileBytes(At("%KX_DEFINED%") + "\\KX_Tolvane.exe", "program");
        // A name the ANSI code page (1252 here) cannot spell.
        fs::create_directories(dir.path() / L"\u042e\u043b\u0438\u044f");
        WriteFileBytes(dir.path() / L"\u042e\u043b\u0438\u044f" / L"KX_Tolvane.exe", "program");
        env.Set("KX_APPS", dir.narrow());
    }
    std::string At(const std::string& folder) const { return dir.narrow() + "\\" + folder; }
    std::wstring WideAt(const std::string& folder) const { return fs::path(At(folder)).wstring(); }
    std::string Exe(const std::string& folder) const { return At(folder) + "\\KX_Tolvane.exe"; }
    std::wstring WideExe(const std::string& folder) const {
        return fs::path(Exe(folder)).wstring();
    }

    std::optional<std::string> Find(const std::optional<std::wstring>& path,
                                    const std::vector<AppPath>& appPaths) {
        PrivateRegistry registry;
        for (const AppPath& a : appPaths) {
            registry.SetAppPathsValue(a.hive, a.name, a.type, a.value);
        }
        registry.UseInThisProcess();
        const CurrentFolder current(At("current"));
        return FindCompanionByName(path);
    }

    TempDir dir;
    EnvOverride env;
};

TEST_F(NameSearch, SearchPathFoldersInOrderNeverTheCurrentFolder) {
    struct Case {
        const char* what;
        std::wstring path;
        std::optional<std::string> found;
    };
    const std::wstring a = WideAt("a");
    const std::wstring b = WideAt("b");
    const Case cases[] = {
        {"the first folder that holds it", a + L";" + b, Exe("a")},
        {"in PATH's order", b + L";" + a, Exe("b")},
        {"a folder without it, then one with it", WideAt("empty") + L";" + b, Exe("b")},
        {"a folder named like it is passed over", WideAt("named") + L";" + b, Exe("b")},
        {"a missing folder is passed over", WideAt("missing") + L";" + a, Exe("a")},
        {"a trailing backslash is not doubled", a + L"\\;" + b, Exe("a")},
        {"a quoted folder", L"\"" + a + L"\";" + b, Exe("a")},
        {"empty entries are passed over, not the current folder", L";;" + b + L";", Exe("b")},
        {"only empty entries", L";", std::nullopt},
        {"a relative folder is passed over", L"rel;.;" + b, Exe("b")},
        {"a drive-relative folder is passed over",
         fs::path(At("current")).root_name().wstring() + L"rel;" + b, Exe("b")},
        {"a folder the command processor would rewrite is passed over",
         WideAt("%KX_DEFINED%") + L";" + b, Exe("b")},
        {"a folder the code page cannot spell is passed over",
         (dir.path() / L"\u042e\u043b\u0438\u044f").wstring() + L";" + b, Exe("b")},
        {"nowhere", WideAt("empty") + L";" + WideAt("named"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Find(c.path, {}), c.found) << c.what;
    }
    EXPECT_EQ(Find(std::nullopt, {}), std::nullopt) << "no PATH at all";
}

TEST_F(NameSearch, AppPathsOfTheUserThenOfTheMachineAfterPath) {
    const std::wstring nowhere = WideAt("empty");
    struct Case {
        const char* what;
        std::wstring path;
        std::vector<AppPath> appPaths;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"the user's", nowhere, {{Hive::kUser, nullptr, REG_SZ, WideExe("a")}}, Exe("a")},
        {"the machine's", nowhere, {{Hive::kMachine, nullptr, REG_SZ, WideExe("b")}}, Exe("b")},
        {"quoted",
         nowhere,
         {{Hive::kUser, nullptr, REG_SZ, L"\"" + WideExe("a") + L"\""}},
         Exe("a")},
        {"with a variable to expand",
         nowhere,
         {{Hive::kMachine, nullptr, REG_EXPAND_SZ, L"\"%KX_APPS%\\b\\KX_Tolvane.exe\""}},
         Exe("b")},
        {"the user's before the machine's",
         nowhere,
         {{Hive::kMachine, nullptr, REG_SZ, WideExe("b")},
          {Hive::kUser, nullptr, REG_SZ, WideExe("a")}},
         Exe("a")},
        {"PATH before either",
         WideAt("b"),
         {{Hive::kUser, nullptr, REG_SZ, WideExe("a")},
          {Hive::kMachine, nullptr, REG_SZ, WideExe("a")}},
         Exe("b")},
        {"the user's names a missing file",
         nowhere,
         {{Hive::kUser, nullptr, REG_SZ, WideExe("empty")},
          {Hive::kMachine, nullptr, REG_SZ, WideExe("b")}},
         Exe("b")},
        {"the user's names a folder",
         nowhere,
         {{Hive::kUser, nullptr, REG_SZ, WideExe("named")},
          {Hive::kMachine, nullptr, REG_SZ, WideExe("b")}},
         Exe("b")},
        {"the user's is relative (and there from the current folder)",
         nowhere,
         {{Hive::kUser, nullptr, REG_SZ, L"KX_Tolvane.exe"},
          {Hive::kMachine, nullptr, REG_SZ, WideExe("b")}},
         Exe("b")},
        {"the user's is no text",
         nowhere,
         {{Hive::kUser, nullptr, REG_BINARY, WideExe("a")},
          {Hive::kMachine, nullptr, REG_SZ, WideExe("b")}},
         Exe("b")},
        {"the user's has no default value, only a Path",
         nowhere,
         {{Hive::kUser, L"Path", REG_SZ, WideAt("a")},
          {Hive::kMachine, nullptr, REG_SZ, WideExe("b")}},
         Exe("b")},
        {"the user's would be rewritten by the command processor",
         nowhere,
         {{Hive::kUser, nullptr, REG_SZ, WideExe("%KX_DEFINED%")},
          {Hive::kMachine, nullptr, REG_SZ, WideExe("b")}},
         Exe("b")},
        {"the user's cannot be spelled in the code page",
         nowhere,
         {{Hive::kUser, nullptr, REG_SZ,
           (dir.path() / L"\u042e\u043b\u0438\u044f" / L"KX_Tolvane.exe").wstring()},
          {Hive::kMachine, nullptr, REG_SZ, WideExe("b")}},
         Exe("b")},
        {"both name nothing that is there",
         nowhere,
         {{Hive::kUser, nullptr, REG_SZ, WideExe("empty")}, {Hive::kMachine, nullptr, REG_SZ, L""}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Find(c.path, c.appPaths), c.found) << c.what;
    }
}

}  // namespace
}  // namespace kxtest
