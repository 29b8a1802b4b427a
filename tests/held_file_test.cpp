// Files written and then held so that others may read them but not change them, run in this
// process against real files. Sharing is per handle, so a handle of this process meets the
// same rules as another process's; the bridge's tests try it from another process too.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/handles.h"
#include "platform/held_file.h"
#include "support/test_support.h"

namespace kxtest {
namespace {

const std::string kBytes("script\0body\r\n\x92", 14);

UniqueFileHandle Open(const fs::path& path, DWORD access, DWORD sharing) {
    return UniqueFileHandle(CreateFileW(path.c_str(), access, sharing, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The file's identity as GetFileInformationByHandle gives it.
FileIdentity IdentityOf(const fs::path& path) {
    const UniqueFileHandle file = Open(path, FILE_READ_ATTRIBUTES, 7);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(file && GetFileInformationByHandle(file.get(), &info));
    FileIdentity identity;
    identity.volumeSerial = info.dwVolumeSerialNumber;
    identity.fileIndex =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return identity;
}

DWORD SharingError(const fs::path& path, DWORD access, DWORD sharing) {
    const UniqueFileHandle file = Open(path, access, sharing);
    return file ? ERROR_SUCCESS : GetLastError();
}

// While held: readers that share reading only, as PowerShell reads its script, come in; a
// writer, a renamer and a remover do not. Afterwards the file is gone.
TEST(HeldFile, OthersMayReadButNotChangeItUntilItIsReleased) {
    TempDir dir;
    const fs::path path = dir.path() / "script.ps1";
    WriteFileBytes(path, std::string(5000, 'e'));
    HeldFile held;
    HoldFailure failure;
    ASSERT_TRUE(WriteHeldFile(path.string(), kBytes, held, failure))
        << failure.step << " " << failure.error;
    EXPECT_EQ(ReadFileBytes(path), kBytes);
    EXPECT_EQ(SharingError(path, GENERIC_READ, FILE_SHARE_READ), ERROR_SUCCESS);
    EXPECT_EQ(SharingError(path, GENERIC_WRITE, 7), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(SharingError(path, DELETE, 7), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(path.c_str()));
    EXPECT_FALSE(MoveFileExW(path.c_str(), (dir.path() / "moved").c_str(), 0));
    held.ReleaseAndRemove();
    EXPECT_FALSE(fs::exists(path));
}

// The check that ends the writing: the very file, holding exactly the bytes, and nobody else
// able to write it.
TEST(HeldFile, HoldIsRefusedForAFileThatChanged) {
    TempDir dir;
    const fs::path path = dir.path() / "script.ps1";
    struct Case {
        const char* what;
        std::string content;  // what is at the path when the hold is tried
        bool otherFile;       // a file made after the identity was taken stands in its place
        bool writerOpen;      // someone holds it open for writing, sharing everything
        const char* step;
        DWORD error;
    };
    const Case cases[] = {
        {"unchanged", kBytes, false, false, "", 0},
        {"a byte changed", "scrIpt" + kBytes.substr(6), false, false, "its content changed", 0},
        {"grown", kBytes + "x", false, false, "its content changed", 0},
        {"shortened", kBytes.substr(0, 13), false, false, "its content changed", 0},
        {"another file", kBytes, true, false, "another file took its name", 0},
        {"open for writing", kBytes, false, true, "CreateFileW for holding",
         ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        WriteFileBytes(path, kBytes);
        const FileIdentity written = IdentityOf(path);
        if (c.otherFile) {
            WriteFileBytes(dir.path() / "other", c.content);
            ASSERT_TRUE(MoveFileExW((dir.path() / "other").c_str(), path.c_str(),
                                    MOVEFILE_REPLACE_EXISTING));
        } else {
            WriteFileBytes(path, c.content);
        }
        UniqueFileHandle writer;
        if (c.writerOpen) {
            writer = Open(path, GENERIC_WRITE, 7);
            ASSERT_TRUE(writer);
        }
        HeldFile held;
        HoldFailure failure;
        const bool holds = HoldFileIfUnchanged(path.wstring(), written, kBytes, held, failure);
        EXPECT_EQ(holds, std::string(c.step).empty());
        EXPECT_EQ(std::string(failure.step), c.step);
        EXPECT_EQ(failure.error, c.error);
    }
}

// A scanner that opened the new file with write access for a moment is waited for.
TEST(HeldFile, HoldWaitsForAWriterThatLetsGoAtOnce) {
    TempDir dir;
    const fs::path path = dir.path() / "script.ps1";
    WriteFileBytes(path, kBytes);
    const FileIdentity written = IdentityOf(path);
    UniqueFileHandle writer = Open(path, GENERIC_WRITE, 7);
    ASSERT_TRUE(writer);
    std::thread letGo([&writer] {
        Sleep(150);
        writer.reset();
    });
    HeldFile held;
    HoldFailure failure;
    EXPECT_TRUE(HoldFileIfUnchanged(path.wstring(), written, kBytes, held, failure))
        << failure.step << " " << failure.error;
    letGo.join();
}

// What stands at the name is removed, not written through; what cannot be removed is a
// refusal.
TEST(HeldFile, NameIsClearedOrTheWriteIsRefused) {
    TempDir dir;
    const fs::path path = dir.path() / "script.ps1";
    const fs::path target = dir.path() / "target";
    WriteFileBytes(target, "precious");
    ASSERT_TRUE(CreateHardLinkW(path.c_str(), target.c_str(), nullptr));
    HeldFile held;
    HoldFailure failure;
    ASSERT_TRUE(WriteHeldFile(path.string(), kBytes, held, failure));
    EXPECT_EQ(ReadFileBytes(target), "precious");
    EXPECT_EQ(ReadFileBytes(path), kBytes);
    held.ReleaseAndRemove();

    // A read-only file is the plug-in's own, marked by a sync tool: it goes all the same.
    WriteFileBytes(path, "earlier");
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(WriteHeldFile(path.string(), kBytes, held, failure));
    EXPECT_EQ(ReadFileBytes(path), kBytes);
    held.ReleaseAndRemove();

    // A folder, and a file someone holds without sharing, cannot be cleared.
    fs::create_directories(path / "inside");
    EXPECT_FALSE(WriteHeldFile(path.string(), kBytes, held, failure));
    EXPECT_EQ(std::string(failure.step), "the name could not be cleared");
    EXPECT_EQ(failure.error, static_cast<unsigned long>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    fs::remove_all(path);
    WriteFileBytes(path, "earlier");
    {
        const UniqueFileHandle other = Open(path, GENERIC_READ, 0);
        ASSERT_TRUE(other);
        EXPECT_FALSE(WriteHeldFile(path.string(), kBytes, held, failure));
        EXPECT_EQ(std::string(failure.step), "the name could not be cleared");
        EXPECT_EQ(failure.error, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(ReadFileBytes(path), "earlier");

    // A folder that is not there: nothing to clear, and nowhere to create the file.
    EXPECT_FALSE(
        WriteHeldFile((dir.path() / "missing" / "script.ps1").string(), kBytes, held, failure));
    EXPECT_EQ(std::string(failure.step), "CreateFileW for writing");
    EXPECT_EQ(failure.error, static_cast<unsigned long>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace kxtest
