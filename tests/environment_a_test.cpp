// Reading one variable: wide, as the process environment holds it, present only when set and
// not empty, and whole whatever its length.

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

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

}  // namespace
}  // namespace kxtest
