// The trace log in real folders: both files, one time stamp, append only, binary.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "support/test_support.h"
#include "trace/trace.h"

namespace kxtest {
namespace {

const char kMain[] = "kx_tolvane_filter_trace.log";
const char kSecond[] = "plugin_trace.log";

std::int64_t StampOf(const std::string& line) {
    return std::stoll(line.substr(0, line.find(' ')));
}

class TraceLog : public ::testing::Test {
  protected:
    fs::path log(const char* name) const { return isolated.bridgePath() / name; }
    IsolatedEnvironment isolated;
};

TEST_F(TraceLog, WritesTheSameStampedLineToBothFiles) {
    const std::int64_t before = CurrentUnixTimeMillis();
    WriteTrace("hello world");
    const std::int64_t after = CurrentUnixTimeMillis();

    const std::string bytes = ReadFileBytes(log(kMain));
    EXPECT_EQ(bytes, ReadFileBytes(log(kSecond)));
    ASSERT_EQ(SplitLines(bytes).size(), 1u);
    EXPECT_EQ(bytes.substr(bytes.find(' ')), " hello world\n");
    const std::int64_t stamp = StampOf(bytes);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(std::to_string(stamp).size(), 13u);  // milliseconds, not seconds or ticks
}

// Many lines in a row cross many millisecond boundaries: both logs still hold every line with
// one and the same stamp, so a line is stamped once, not once per log.
TEST_F(TraceLog, EveryLineHasOneStampInBothLogs) {
    const std::int64_t before = CurrentUnixTimeMillis();
    std::vector<std::string> messages;
    for (int i = 0; i < 300; ++i) {
        messages.push_back("line " + std::to_string(i));
        WriteTrace(messages.back());
    }
    const std::int64_t after = CurrentUnixTimeMillis();
    ASSERT_GT(after, before) << "the lines took no time at all; nothing to compare";
    const std::string main = ReadFileBytes(log(kMain));
    EXPECT_EQ(ReadFileBytes(log(kSecond)), main);
    EXPECT_EQ(TraceMessages(log(kMain)), messages);
}

// A viewer that follows the log holds it open with read and write sharing: lines still land.
TEST_F(TraceLog, LogHeldOpenWithSharingIsStillWritten) {
    WriteTrace("one");
    HANDLE viewer =
        CreateFileW(log(kMain).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    WriteTrace("two");
    CloseHandle(viewer);
    EXPECT_EQ(TraceMessages(log(kMain)), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(TraceMessages(log(kSecond)), (std::vector<std::string>{"one", "two"}));
}

TEST_F(TraceLog, MessagesAreWrittenByteForByte) {
    WriteTrace("");
    WriteTrace("split\nin two");
    WriteTrace("tab\tcr\r 0x92\x92 end");
    const std::vector<std::string> lines = SplitLines(ReadFileBytes(log(kMain)));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::to_string(StampOf(lines[0])) + " ");
    EXPECT_EQ(lines[1].substr(lines[1].find(' ')), " split");
    EXPECT_EQ(lines[2], "in two");
    EXPECT_EQ(lines[3].substr(lines[3].find(' ')), " tab\tcr\r 0x92\x92 end");
    EXPECT_LE(StampOf(lines[0]), StampOf(lines[1]));
    EXPECT_LE(StampOf(lines[1]), StampOf(lines[3]));
}

TEST_F(TraceLog, AppendsToWhatIsThere) {
    fs::create_directories(isolated.bridgePath());
    WriteFileBytes(log(kMain), "earlier line\n");
    WriteFileBytes(log(kSecond), "no line end");
    WriteTrace("next");
    const std::string main = ReadFileBytes(log(kMain));
    ASSERT_EQ(main.rfind("earlier line\n", 0), 0u) << main;
    const std::string added = main.substr(13);
    EXPECT_EQ(added, std::to_string(StampOf(added)) + " next\n");
    EXPECT_EQ(ReadFileBytes(log(kSecond)), "no line end" + added);
}

TEST_F(TraceLog, MakesTheBridgeFolderAgainForEachLine) {
    WriteTrace("first");
    fs::remove_all(fs::path(isolated.appData()));
    WriteTrace("second");
    EXPECT_EQ(TraceMessages(log(kMain)), std::vector<std::string>{"second"});
    EXPECT_EQ(TraceMessages(log(kSecond)), std::vector<std::string>{"second"});
}

TEST_F(TraceLog, FileThatCannotBeOpenedDoesNotStopTheOther) {
    fs::create_directories(log(kMain));  // a folder where the first log should be
    WriteTrace("only the second");
    EXPECT_EQ(TraceMessages(log(kSecond)), std::vector<std::string>{"only the second"});
    EXPECT_TRUE(fs::is_directory(log(kMain)));
    EXPECT_TRUE(fs::is_empty(log(kMain)));
}

TEST_F(TraceLog, FileHeldWithoutSharingDoesNotStopTheOther) {
    WriteTrace("one");
    const std::string heldBefore = ReadFileBytes(log(kSecond));
    HANDLE held = CreateFileW(log(kSecond).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    WriteTrace("two");
    CloseHandle(held);
    EXPECT_EQ(TraceMessages(log(kMain)), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(ReadFileBytes(log(kSecond)), heldBefore);
}

TEST_F(TraceLog, NoFolderMeansNoLineAndNoError) {
    WriteFileBytes(fs::path(isolated.appData()), "in the way");
    EXPECT_NO_THROW(WriteTrace("lost"));
    EXPECT_EQ(ReadFileBytes(fs::path(isolated.appData())), "in the way");
}

TEST_F(TraceLog, LeavesNoFileOpen) {
    WriteTrace("closed afterwards");
    for (const char* name : {kMain, kSecond}) {
        HANDLE exclusive = CreateFileW(log(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(exclusive, INVALID_HANDLE_VALUE) << name;
        CloseHandle(exclusive);
    }
}

}  // namespace
}  // namespace kxtest
