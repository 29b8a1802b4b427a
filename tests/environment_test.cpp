// Reading one variable: wide, as the process environment holds it, present only when set and
// not empty, and whole whatever its length.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>

#include "platform/environment.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

// Values around the first buffer's size and far past it; a value of any length comes whole.
TEST(EnvironmentValue, ValuesOfAnyLengthAreReadWhole) {
    EnvOverride env;
    for (size_t length : {1u, 62u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 1000u, 32000u}) {
        std::string value = "C:\\";
        for (size_t i = value.size(); i < length; ++i) {
            value += static_cast<char>('a' + i % 26);
        }
        value.resize(length);
        env.Set("KX_VALUE", value);
        EXPECT_EQ(GetPresentEnvironmentValue("KX_VALUE"), value) << length << " characters";
    }
}

TEST(EnvironmentValue, SetButEmptyIsNotPresent) {
    EnvOverride env;
    env.SetEmpty("KX_VALUE");
    // The variable is there, holding nothing.
    ASSERT_EQ(GetEnvironmentVariableW(L"KX_VALUE", nullptr, 0), 1u);
    EXPECT_EQ(GetPresentEnvironmentValue("KX_VALUE"), std::nullopt);
    env.Unset("KX_VALUE");
    EXPECT_EQ(GetPresentEnvironmentValue("KX_VALUE"), std::nullopt);
}

// The process environment is what the system gave the process; the C runtime's copy of it
// may lag behind or substitute, so a value set only in the former is read all the same.
TEST(EnvironmentValue, IsReadFromTheProcessEnvironmentNotTheRuntimesCopy) {
    EnvOverride env;
    env.Unset("KX_VALUE");
    ASSERT_TRUE(SetEnvironmentVariableW(L"KX_VALUE", L"C:\\only\\in\\the\\block"));
    EXPECT_EQ(std::getenv("KX_VALUE"), nullptr);
    EXPECT_EQ(GetPresentEnvironmentValue("KX_VALUE"), std::string("C:\\only\\in\\the\\block"));
}

// A long value whose name the code page cannot spell takes the short route with the rest of
// the text kept; the buffer must have grown to read it first.
TEST(EnvironmentValue, LongUnspellableValueIsShortenedWithItsMissingRest) {
    ASSERT_EQ(GetACP(), 1252u);
    TempDir root;
    EnvOverride env;
    const fs::path user = root.path() / L"\u042e\u043b\u0438\u044f";
    fs::create_directories(user);
    wchar_t shortUser[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(user.c_str(), shortUser, MAX_PATH), 0u);
    const std::string rest = "\\" + std::string(80, 'r') + "\\" + std::string(90, 's');
    env.SetWide("KX_VALUE", user.wstring() + std::wstring(rest.begin(), rest.end()));
    EXPECT_EQ(GetPresentEnvironmentValue("KX_VALUE"), fs::path(shortUser).string() + rest);
}

// The same rule at the level of one variable.
TEST(EnvironmentValue, ExactWhereItCanBeShortWhereItMustNeverSubstituted) {
    ASSERT_EQ(GetACP(), 1252u);
    TempDir root;
    EnvOverride env;
    const fs::path user = root.path() / L"\u042e\u043b\u0438\u044f";
    fs::create_directories(user / L"AppData");
    wchar_t shortUser[MAX_PATH];
    ASSERT_GT(GetShortPathNameW(user.c_str(), shortUser, MAX_PATH), 0u);
    const std::string shortNarrow = fs::path(shortUser).string();

    env.SetWide("KX_VALUE", L"C:\\caf\u00e9\\O\u2019Brien");
    EXPECT_EQ(GetPresentEnvironmentValue("KX_VALUE"), std::string("C:\\caf\xe9\\O\x92"
                                                                  "Brien"));

    env.SetWide("KX_VALUE", user.wstring());
    EXPECT_EQ(GetPresentEnvironmentValue("KX_VALUE"), shortNarrow);

    // The parts that do not exist yet stay behind the short form of those that do.
    env.SetWide("KX_VALUE", (user / L"AppData" / L"Roaming" / L"x y").wstring());
    EXPECT_EQ(GetPresentEnvironmentValue("KX_VALUE"), shortNarrow + "\\AppData\\Roaming\\x y");

    for (const std::wstring& unspellable :
         {(root.path() / L"\u0141ukasz").wstring(), (user / L"\u0416").wstring()}) {
        env.SetWide("KX_VALUE", unspellable);
        try {
            GetPresentEnvironmentValue("KX_VALUE");
            ADD_FAILURE() << "no error raised";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ERROR_NO_UNICODE_TRANSLATION);
            EXPECT_NE(std::string(e.what()).find("KX_VALUE"), std::string::npos) << e.what();
        }
    }

    env.Unset("KX_VALUE");
    EXPECT_EQ(GetPresentEnvironmentValue("KX_VALUE"), std::nullopt);
}

// A folder that does not depend on the current drive or folder: a drive letter with its root,
// or a server and share. Both spellings of the text are judged alike.
TEST(AbsolutePath, OnlyADriveWithItsRootOrAServerIsAbsolute) {
    struct Case {
        const char* path;
        bool absolute;
    };
    const Case cases[] = {
        {"C:\\Users\\user", true},
        {"c:\\", true},
        {"Z:/tmp", true},
        {"\\\\server\\share\\x", true},
        {"//server/share", true},
        {"\\\\?\\C:\\long", true},
        {"C:\\Users\\user\\ ", true},  // a trailing space is the folder's own
        {"rel\\AppData", false},
        {" P:\\x", false},  // a name in the current folder that begins with a space
        {"\\", false},      // the root of the current drive
        {"\\Users\\user", false},
        {"C:", false},  // the current folder of drive C:
        {"C:cmd.exe", false},
        {"C:Users\\user", false},
        {"1:\\x", false},
        {":\\x", false},
        {"\\\\", false},
        {"\\\\\\x", false},
        {".\\x", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const std::string narrow = c.path;
        const std::wstring wide(narrow.begin(), narrow.end());  // ASCII
        EXPECT_EQ(IsAbsolutePath(narrow), c.absolute) << c.path;
        EXPECT_EQ(IsAbsolutePath(wide), c.absolute) << c.path;
    }
}

TEST(AbsolutePath, FolderVariableIsPresentOnlyWhenAbsoluteAndThenAsItStands) {
    EnvOverride env;
    for (const char* value : {"rel\\AppData", " P:\\x", "\\", "C:rel", "\\\\"}) {
        env.Set("KX_VALUE", value);
        EXPECT_EQ(GetPresentAbsolutePathValue("KX_VALUE"), std::nullopt) << value;
        // Read as a plain value, it is there.
        EXPECT_EQ(GetPresentEnvironmentValue("KX_VALUE"), std::string(value));
    }
    for (const char* value : {"C:\\a b\\ ", "C:/x/", "\\\\server\\share", "q:\\%x%"}) {
        env.Set("KX_VALUE", value);
        EXPECT_EQ(GetPresentAbsolutePathValue("KX_VALUE"), std::string(value)) << value;
    }
    env.SetEmpty("KX_VALUE");
    EXPECT_EQ(GetPresentAbsolutePathValue("KX_VALUE"), std::nullopt);
    env.Unset("KX_VALUE");
    EXPECT_EQ(GetPresentAbsolutePathValue("KX_VALUE"), std::nullopt);
}

// A relative value has no place to be spelled for: it is not there, and nothing is raised.
TEST(AbsolutePath, RelativeValueWithNoSpellingIsNotPresentRatherThanRefused) {
    ASSERT_EQ(GetACP(), 1252u);
    EnvOverride env;
    env.SetWide("KX_VALUE", L"\u0141ukasz\\AppData");
    EXPECT_EQ(GetPresentAbsolutePathValue("KX_VALUE"), std::nullopt);
    EXPECT_THROW(GetPresentEnvironmentValue("KX_VALUE"), std::system_error);
}

}  // namespace
}  // namespace kxtest
