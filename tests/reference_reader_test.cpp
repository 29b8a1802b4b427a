// The companion developers' reference reader, on launch contexts that the plug-in wrote.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "launch_context_reader.h"
#include "platform/clock.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

TEST(ReferenceReader, ReadsWhatThePluginWrote) {
    // 0x92 is a letter of the folder's name only in code page 1252 (U+2019); elsewhere it may
    // begin a two-byte character or have no meaning at all.
    ASSERT_EQ(GetACP(), 1252u);
    for (const std::string folder : {"plain",
                                     "it's O\x92"
                                     "Brien",
                                     "a & b (c) 100%"}) {
        SCOPED_TRACE(folder);
        IsolatedEnvironment isolated;
        const std::string appData = isolated.root().narrow() + "\\" + folder;
        isolated.env().Set("APPDATA", appData);
        const std::int64_t before = CurrentUnixTimeMillis();
        ASSERT_EQ(RunHost({"3"}).exitCode, 0u);
        const std::int64_t after = CurrentUnixTimeMillis();

        const std::string bytes =
            ReadFileBytes(ToWide(appData) / L"KX_Tolvane" / L"ps_bridge" / L"launch_context.json");
        LaunchContext context;
        std::string why;
        ASSERT_TRUE(ParseLaunchContext(bytes, context, why)) << why;
        EXPECT_EQ(context.sourcePath,
                  appData + "\\KX_Tolvane\\ps_bridge\\source_from_photoshop.png");
        EXPECT_GE(context.timestamp, before);
        EXPECT_LE(context.timestamp, after);
        EXPECT_TRUE(IsFreshLaunchContext(context, after));
        EXPECT_FALSE(IsFreshLaunchContext(context, after + 60000));
        EXPECT_FALSE(IsFreshLaunchContext(context, context.timestamp - 1));

        // The plug-in never leaves a prefix of it (the file is replaced whole), but a crash or
        // another program can: every shorter prefix is refused, never taken for a context.
        for (size_t length = 0; length < bytes.size(); ++length) {
            LaunchContext partial;
            EXPECT_FALSE(ParseLaunchContext(bytes.substr(0, length), partial, why)) << length;
        }
    }
}

TEST(ReferenceReader, UndoesEveryEscapeTheWriterMakes) {
    LaunchContext context;
    std::string why;
    ASSERT_TRUE(ParseLaunchContext(
        "{\n  \"sourcePath\": \"C:\\\\a\\\"b\\nc\\rd\te\\\\\",\n  \"timestamp\": -5\n}\n", context,
        why))
        << why;
    EXPECT_EQ(context.sourcePath, "C:\\a\"b\nc\rd\te\\");
    EXPECT_EQ(context.timestamp, -5);
    EXPECT_FALSE(ParseLaunchContext("{\n  \"sourcePath\": \"\\u0041\",\n  \"timestamp\": 1\n}\n",
                                    context, why));
}

TEST(ReferenceReader, TimeStampsPastSigned64BitsAreRefused) {
    auto parse = [](const std::string& digits, LaunchContext& context, std::string& why) {
        return ParseLaunchContext(
            "{\n  \"sourcePath\": \"x\",\n  \"timestamp\": " + digits + "\n}\n", context, why);
    };
    struct Case {
        const char* digits;
        bool accepted;
        std::int64_t value;
    };
    const Case cases[] = {
        {"9223372036854775807", true, INT64_MAX}, {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},        {"-9223372036854775809", false, 0},
        {"18446744073709551616", false, 0},  // wraps to 0 in 64 unsigned bits
        {"99999999999999999999999", false, 0},    {"0", true, 0},
    };
    for (const Case& c : cases) {
        LaunchContext context;
        std::string why;
        EXPECT_EQ(parse(c.digits, context, why), c.accepted) << c.digits;
        if (c.accepted) {
            EXPECT_EQ(context.timestamp, c.value) << c.digits;
        } else {
            EXPECT_EQ(why, "a time stamp out of the signed 64-bit range") << c.digits;
        }
    }
}

}  // namespace
}  // namespace kxtest
