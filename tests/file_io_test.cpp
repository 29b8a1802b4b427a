// Whole-file writes and removal against files that another program holds for a moment, as a
// virus scanner or an indexer does with a file that was just written.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/file_io.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

// Holds the file open without any sharing, and lets it go after the given time.
class BriefHolder {
  public:
    BriefHolder(const fs::path& file, DWORD milliseconds)
        : handle_(CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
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

}  // namespace
}  // namespace kxtest
