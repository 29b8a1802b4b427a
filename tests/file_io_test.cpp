// Whole-file writes, appends, removal and existence checks, run in this process against real
// files. What a test expects is written out from the file's own bytes, never read back through
// the functions under test.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/file_io.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

// Bytes a text-mode write would change: NUL, CR LF, a lone LF, a byte above 0x7F.
const std::string kBinary("a\0b\r\nc\nd\x92\xff", 11);

// Another process's handle on the file, with the sharing it grants the plug-in.
class Held {
  public:
    Held(const fs::path& path, DWORD sharing)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Held() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

bool OpensExclusively(const fs::path& path) {
    Held exclusive(path, 0);
    return exclusive.ok();
}

class FileIo : public ::testing::Test {
  protected:
    std::string at(const char* name) const { return dir.narrow() + "\\" + name; }
    fs::path pathOf(const char* name) const { return dir.path() / name; }
    TempDir dir;
};

TEST_F(FileIo, ReplaceCreatesAndTruncatesAndClosesTheFile) {
    ASSERT_TRUE(ReplaceFileContent(at("f.bin"), kBinary));
    EXPECT_EQ(ReadFileBytes(pathOf("f.bin")), kBinary);
    // Shorter content over longer leaves nothing of the old behind.
    ASSERT_TRUE(ReplaceFileContent(at("f.bin"), "xy"));
    EXPECT_EQ(ReadFileBytes(pathOf("f.bin")), "xy");
    ASSERT_TRUE(ReplaceFileContent(at("f.bin"), ""));
    EXPECT_EQ(ReadFileBytes(pathOf("f.bin")), "");
    EXPECT_TRUE(OpensExclusively(pathOf("f.bin")));
}

TEST_F(FileIo, ReplaceIntoAFolderOrAMissingFolderFails) {
    fs::create_directories(pathOf("folder") / "inside");
    EXPECT_FALSE(ReplaceFileContent(at("folder"), "x"));
    EXPECT_TRUE(fs::is_directory(pathOf("folder") / "inside"));
    EXPECT_FALSE(ReplaceFileContent(at("missing") + "\\f.bin", "x"));
    EXPECT_FALSE(fs::exists(pathOf("missing")));
}

TEST_F(FileIo, AtomicReplaceCreatesReplacesAndLeavesNoTemporaryFile) {
    ASSERT_TRUE(ReplaceFileContentAtomically(at("c.json"), kBinary));
    EXPECT_EQ(ReadFileBytes(pathOf("c.json")), kBinary);
    ASSERT_TRUE(ReplaceFileContentAtomically(at("c.json"), "new"));
    EXPECT_EQ(ReadFileBytes(pathOf("c.json")), "new");
    EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"c.json"});
    EXPECT_TRUE(OpensExclusively(pathOf("c.json")));
}

// A temporary file left from an earlier run that died half-way is no obstacle.
TEST_F(FileIo, AtomicReplaceOverwritesAStaleTemporaryFile) {
    WriteFileBytes(pathOf("c.json"), "old");
    WriteFileBytes(pathOf("c.json.tmp"), "a longer stale part of something");
    ASSERT_TRUE(ReplaceFileContentAtomically(at("c.json"), "new"));
    EXPECT_EQ(ReadFileBytes(pathOf("c.json")), "new");
    EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"c.json"});
}

TEST_F(FileIo, AtomicReplaceThatCannotMoveKeepsTheOldAndRemovesTheTemporaryFile) {
    // A folder at the path: the move over it fails.
    fs::create_directories(pathOf("c.json") / "inside");
    EXPECT_FALSE(ReplaceFileContentAtomically(at("c.json"), "new"));
    EXPECT_TRUE(fs::is_directory(pathOf("c.json") / "inside"));
    EXPECT_EQ(EntryNames(dir.path()), std::vector<std::string>{"c.json"});
}

TEST_F(FileIo, AtomicReplaceThatCannotWriteTheTemporaryFileKeepsTheOld) {
    WriteFileBytes(pathOf("c.json"), "old");
    fs::create_directories(pathOf("c.json.tmp") / "inside");
    EXPECT_FALSE(ReplaceFileContentAtomically(at("c.json"), "new"));
    EXPECT_EQ(ReadFileBytes(pathOf("c.json")), "old");
    EXPECT_TRUE(fs::is_directory(pathOf("c.json.tmp") / "inside"));
}

TEST_F(FileIo, AppendCreatesThenAddsAtTheEnd) {
    ASSERT_TRUE(AppendFileContent(at("log"), kBinary));
    ASSERT_TRUE(AppendFileContent(at("log"), "next"));
    ASSERT_TRUE(AppendFileContent(at("log"), ""));
    EXPECT_EQ(ReadFileBytes(pathOf("log")), kBinary + "next");
    EXPECT_TRUE(OpensExclusively(pathOf("log")));
    EXPECT_FALSE(AppendFileContent(at("missing") + "\\log", "x"));
    EXPECT_FALSE(fs::exists(pathOf("missing")));
}

// Someone reading the log as it grows (a viewer, or a second copy of the plug-in appending)
// holds it open with read and write sharing, as the C runtime opens files. Appends still land,
// at the end as the file stands after the other's write.
TEST_F(FileIo, AppendWorksWhileAnotherHolderWritesToo) {
    WriteFileBytes(pathOf("log"), "first\n");
    Held other(pathOf("log"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(AppendFileContent(at("log"), "mine\n"));
    SetFilePointer(other.get(), 0, nullptr, FILE_END);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(other.get(), "theirs\n", 7, &written, nullptr));
    ASSERT_TRUE(AppendFileContent(at("log"), "mine again\n"));
    EXPECT_EQ(ReadFileBytes(pathOf("log")), "first\nmine\ntheirs\nmine again\n");
}

TEST_F(FileIo, ReplaceWorksWhileAReaderHoldsTheFileWithSharing) {
    WriteFileBytes(pathOf("f.bin"), "old content");
    Held reader(pathOf("f.bin"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(reader.ok());
    EXPECT_TRUE(ReplaceFileContent(at("f.bin"), "new"));
    EXPECT_EQ(ReadFileBytes(pathOf("f.bin")), "new");
}

TEST_F(FileIo, RemoveIsTrueExactlyWhenThePathIsFreeAfterwards) {
    // A file there, nothing there, nothing even of its folder.
    WriteFileBytes(pathOf("f.png"), "x");
    EXPECT_TRUE(RemoveFileIfPresent(at("f.png")));
    EXPECT_FALSE(fs::exists(pathOf("f.png")));
    EXPECT_TRUE(RemoveFileIfPresent(at("f.png")));
    EXPECT_TRUE(RemoveFileIfPresent(at("missing") + "\\f.png"));

    // A folder is never removed, empty or not.
    fs::create_directories(pathOf("empty"));
    fs::create_directories(pathOf("full") / "inside");
    EXPECT_FALSE(RemoveFileIfPresent(at("empty")));
    EXPECT_FALSE(RemoveFileIfPresent(at("full")));
    EXPECT_TRUE(fs::is_directory(pathOf("empty")));
    EXPECT_TRUE(fs::is_directory(pathOf("full") / "inside"));
}

TEST_F(FileIo, RemoveOfAFileHeldWithoutDeleteSharingIsFalseAndKeepsIt) {
    WriteFileBytes(pathOf("f.png"), "kept");
    {
        Held holder(pathOf("f.png"), FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(holder.ok());
        EXPECT_FALSE(RemoveFileIfPresent(at("f.png")));
    }
    EXPECT_EQ(ReadFileBytes(pathOf("f.png")), "kept");
}

// Windows refuses to remove a read-only file, even to an administrator (so does Wine, which
// lets root write it all the same); the mark is the only thing in the way, and it goes first.
TEST_F(FileIo, RemoveTakesAReadOnlyFile) {
    WriteFileBytes(pathOf("f.png"), "x");
    ASSERT_TRUE(SetFileAttributesW(pathOf("f.png").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_FALSE(DeleteFileW(pathOf("f.png").c_str()));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(RemoveFileIfPresent(at("f.png")));
    EXPECT_FALSE(fs::exists(pathOf("f.png")));
}

TEST_F(FileIo, RemoveOfAReadOnlyFileHeldWithoutDeleteSharingIsFalseAndKeepsIt) {
    WriteFileBytes(pathOf("f.png"), "kept");
    ASSERT_TRUE(SetFileAttributesW(pathOf("f.png").c_str(), FILE_ATTRIBUTE_READONLY));
    {
        Held holder(pathOf("f.png"), FILE_SHARE_READ | FILE_SHARE_WRITE);
        ASSERT_TRUE(holder.ok());
        EXPECT_FALSE(RemoveFileIfPresent(at("f.png")));
    }
    EXPECT_EQ(ReadFileBytes(pathOf("f.png")), "kept");
    SetFileAttributesW(pathOf("f.png").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A holder that grants delete sharing lets the removal through, but the file is only marked
// for deletion: it stays at the path, and in the way, until the holder lets go.
TEST_F(FileIo, RemovalTheSystemOnlyMarksIsNotDoneWhileTheFileStays) {
    WriteFileBytes(pathOf("f.png"), "kept");
    {
        Held holder(pathOf("f.png"), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        ASSERT_TRUE(holder.ok());
        EXPECT_FALSE(RemoveFileIfPresent(at("f.png")));
        EXPECT_EQ(ReadFileBytes(pathOf("f.png")), "kept");
    }
    // The removal was accepted: the file goes with the last handle.
    EXPECT_FALSE(fs::exists(pathOf("f.png")));
}

TEST_F(FileIo, RegularFileExistsOnlyForAFile) {
    WriteFileBytes(pathOf("f"), "");
    fs::create_directories(pathOf("d"));
    struct Case {
        std::string path;
        bool exists;
    };
    const Case cases[] = {
        {at("f"), true},
        {at("d"), false},
        {at("none"), false},
        {at("none") + "\\f", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RegularFileExists(c.path), c.exists) << c.path;
    }
}

// Narrow paths are in the ANSI code page here (1252): 0x92 is U+2019, not U+0092.
TEST_F(FileIo, NarrowPathsAreReadInTheFileApiCodePage) {
    ASSERT_EQ(GetACP(), 1252u);
    const std::string narrow =
        at("O\x92"
           "Brien");
    const fs::path wide = dir.path() / L"O\u2019Brien";
    ASSERT_TRUE(ReplaceFileContent(narrow, "1"));
    EXPECT_EQ(ReadFileBytes(wide), "1");
    ASSERT_TRUE(AppendFileContent(narrow, "2"));
    EXPECT_EQ(ReadFileBytes(wide), "12");
    EXPECT_TRUE(RegularFileExists(narrow));
    ASSERT_TRUE(ReplaceFileContentAtomically(narrow, "3"));
    EXPECT_EQ(ReadFileBytes(wide), "3");
    EXPECT_TRUE(RemoveFileIfPresent(narrow));
    EXPECT_FALSE(fs::exists(wide));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Holds the file open, without any sharing unless told, and lets it go after the given time.
class BriefHolder {
  public:
    BriefHolder(const fs::path& file, DWORD milliseconds, DWORD sharing = 0)
        : handle_(CreateFileW(file.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
        EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
        release_ = std::thread([this, milliseconds] {
            Sleep(milliseconds);
            CloseHandle(handle_);
        });
    }
    ~BriefHolder() { release_.join(); }
    BriefHolder(const BriefHolder&) = delete;
    BriefHolder& operator=(const BriefHolder&) = delete;

  private:
    HANDLE handle_;
    std::thread release_;
};

TEST(FileWrites, FileHeldForAMomentIsReplacedOnceItIsLetGo) {
    TempDir dir;
    const fs::path file = dir.path() / "launch_context.json";
    WriteFileBytes(file, "earlier");
    {
        BriefHolder holder(file, 150);
        EXPECT_TRUE(ReplaceFileContentAtomically(file.string(), "later"));
    }
    EXPECT_EQ(ReadFileBytes(file), "later");
    EXPECT_FALSE(fs::exists(dir.path() / "launch_context.json.tmp"));
}

TEST(FileWrites, FileHeldForAMomentIsRemovedOnceItIsLetGo) {
    TempDir dir;
    const fs::path file = dir.path() / "source_from_photoshop.png";
    WriteFileBytes(file, "earlier");
    {
        BriefHolder holder(file, 150);
        EXPECT_TRUE(RemoveFileIfPresent(file.string()));
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST(FileWrites, FileMarkedForDeletionCountsAsRemovedOnceItIsLetGo) {
    TempDir dir;
    const fs::path file = dir.path() / "source_from_photoshop.png";
    WriteFileBytes(file, "earlier");
    {
        BriefHolder holder(file, 150, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
        EXPECT_TRUE(RemoveFileIfPresent(file.string()));
    }
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace kxtest
