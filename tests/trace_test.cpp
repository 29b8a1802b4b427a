// The trace log in real folders: both files, one time stamp, append only, binary.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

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
// The hand-over traces from a thread of its own while the host's thread traces its calls: the
// two logs must still hold the same lines in the same order.
TEST_F(TraceLog, TwoThreadsGiveBothLogsOneOrder) {
    constexpr int kLines = 1500;
    auto writer = [](char who) {
        for (int i = 0; i < kLines; ++i) {
            WriteTrace(std::string(1, who) + " " + std::to_string(i));
        }
    };
    std::thread other(writer, 'b');
    writer('a');
    other.join();
    const std::string bytes = ReadFileBytes(log(kMain));
    EXPECT_EQ(SplitLines(bytes).size(), 2u * kLines);
    EXPECT_EQ(bytes, ReadFileBytes(log(kSecond)));
}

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

// --- Each log kept under 1 MiB -------------------------------------------------------------

constexpr size_t kLimit = 1024 * 1024;

// A log of exactly `size` bytes of whole lines, each stamped 0.
std::string FilledLog(size_t size) {
    std::string bytes;
    while (bytes.size() + 100 <= size) {
        bytes += "0 " + std::string(97, 'o') + "\n";
    }
    bytes += "0 " + std::string(size - bytes.size() - 3, 'o') + "\n";
    return bytes;
}

// One line of the message as WriteTrace writes it now: 13 digits of milliseconds until 2286.
size_t LineLength(const std::string& message) {
    return 13 + 1 + message.size() + 1;
}

class TraceLogSize : public TraceLog {
  protected:
    void SetUp() override { fs::create_directories(isolated.bridgePath()); }
    fs::path older(const char* name) const {
        return isolated.bridgePath() / (name + std::string(".1"));
    }
    std::string lastLineOf(const char* name) const { return TraceMessages(log(name)).back(); }
};

TEST_F(TraceLogSize, LogOneByteShortOfTheLimitStartsAfreshAndKeepsItsLinesBeside) {
    const std::string full = FilledLog(kLimit - 1);
    ASSERT_EQ(full.size(), kLimit - 1);
    WriteFileBytes(log(kMain), full);
    WriteFileBytes(log(kSecond), full);
    WriteFileBytes(older(kSecond), "an older history, replaced\n");
    WriteTrace("after");
    for (const char* name : {kMain, kSecond}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TraceMessages(log(name)), std::vector<std::string>{"after"});
        EXPECT_EQ(ReadFileBytes(older(name)), full);
    }
    EXPECT_EQ(ReadFileBytes(log(kMain)), ReadFileBytes(log(kSecond)));
}

TEST_F(TraceLogSize, LineThatFillsTheLogToTheLimitStaysInIt) {
    const std::string message = "exactly to the limit";
    const std::string filled = FilledLog(kLimit - LineLength(message));
    WriteFileBytes(log(kMain), filled);
    WriteFileBytes(log(kSecond), filled);
    WriteTrace(message);
    for (const char* name : {kMain, kSecond}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFileBytes(log(name));
        ASSERT_EQ(bytes.size(), kLimit) << "the stamp is not 13 digits long";
        EXPECT_EQ(bytes.compare(0, filled.size(), filled), 0);
        EXPECT_EQ(lastLineOf(name), message);
        EXPECT_FALSE(fs::exists(older(name)));
    }
    // One byte more starts a new file.
    WriteTrace("");
    EXPECT_EQ(TraceMessages(log(kMain)), std::vector<std::string>{""});
    EXPECT_EQ(ReadFileBytes(older(kMain)).size(), kLimit);
}

TEST_F(TraceLogSize, EachLogIsMeasuredOnItsOwn) {
    WriteFileBytes(log(kMain), "0 short\n");
    WriteFileBytes(log(kSecond), FilledLog(kLimit - 1));
    WriteTrace("next");
    EXPECT_EQ(TraceMessages(log(kMain)), (std::vector<std::string>{"short", "next"}));
    EXPECT_FALSE(fs::exists(older(kMain)));
    EXPECT_EQ(TraceMessages(log(kSecond)), std::vector<std::string>{"next"});
    EXPECT_EQ(ReadFileBytes(older(kSecond)).size(), kLimit - 1);
}

// A line longer than the limit on its own has nothing before it to move aside: an empty log
// is not renamed over the older lines.
TEST_F(TraceLogSize, LineLongerThanTheLimitGoesIntoAnEmptyLogAsItIs) {
    WriteFileBytes(log(kMain), "");
    WriteFileBytes(older(kMain), "0 older\n");
    const std::string huge(kLimit, 'h');
    WriteTrace(huge);
    const std::string bytes = ReadFileBytes(log(kMain));
    EXPECT_EQ(bytes.size(), LineLength(huge));
    EXPECT_EQ(bytes.find(" " + huge + "\n"), 13u);
    EXPECT_EQ(ReadFileBytes(older(kMain)), "0 older\n");
}

// A rename that fails never costs the line: the log grows past the limit until it can go.
TEST_F(TraceLogSize, RenameThatFailsStillAppendsTheLine) {
    const std::string full = FilledLog(kLimit - 1);
    WriteFileBytes(log(kMain), full);
    WriteFileBytes(log(kSecond), full);
    // A viewer that follows the main log without sharing it for deletion; a folder where the
    // second log's older lines would go.
    HANDLE viewer =
        CreateFileW(log(kMain).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    fs::create_directories(older(kSecond) / "inside");
    WriteTrace("kept");
    CloseHandle(viewer);
    for (const char* name : {kMain, kSecond}) {
        SCOPED_TRACE(name);
        const std::string bytes = ReadFileBytes(log(name));
        EXPECT_EQ(bytes.size(), kLimit - 1 + LineLength("kept"));
        EXPECT_EQ(bytes.compare(0, full.size(), full), 0);
        EXPECT_EQ(lastLineOf(name), "kept");
    }
    EXPECT_FALSE(fs::exists(older(kMain)));
    EXPECT_TRUE(fs::is_directory(older(kSecond) / "inside"));
    // Once nothing is in the way, the next line starts a new file.
    WriteTrace("later");
    EXPECT_EQ(TraceMessages(log(kMain)), std::vector<std::string>{"later"});
    EXPECT_EQ(ReadFileBytes(older(kMain)).size(), kLimit - 1 + LineLength("kept"));
}

// Another instance of the plug-in appending at the same moment holds the log open with full
// sharing; that does not stop the rename.
TEST_F(TraceLogSize, AnotherWriterHoldingTheLogDoesNotStopTheRename) {
    const std::string full = FilledLog(kLimit - 1);
    WriteFileBytes(log(kMain), full);
    HANDLE writer = CreateFileW(log(kMain).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    WriteTrace("mine");
    // Its write lands where its handle points: at the end of the older lines, not lost.
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(writer, "0 theirs\n", 9, &written, nullptr));
    CloseHandle(writer);
    EXPECT_EQ(TraceMessages(log(kMain)), std::vector<std::string>{"mine"});
    EXPECT_EQ(ReadFileBytes(older(kMain)), full + "0 theirs\n");
}

}  // namespace
}  // namespace kxtest
