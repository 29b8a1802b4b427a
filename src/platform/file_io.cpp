#include "file_io.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "code_page.h"
#include "handles.h"

namespace {

// The C runtime's default for files it opens: others may read and write meanwhile.
constexpr DWORD kDefaultSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace

// WriteFile takes at most a DWORD's worth at a time and may write less than asked.
bool WriteAll(HANDLE file, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t left = bytes.size() - at;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + at, chunk, &written, nullptr)) {
            return false;
        }
        if (written == 0) {
            // Nothing went and nothing was said: no room is the only reason a disk has.
            SetLastError(ERROR_DISK_FULL);
            return false;
        }
        at += written;
    }
    return true;
}

namespace {

// ERROR_SUCCESS, or the code of the call that failed.
DWORD WriteWholeFile(const std::wstring& path, DWORD access, DWORD disposition,
                     const std::string& bytes, bool removeOnFailure) {
    UniqueFileHandle file(CreateFileW(path.c_str(), access, kDefaultSharing, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return GetLastError();
    }
    // The close is checked too: it is where a file system that defers its writes reports
    // that the disk is full.
    DWORD error = WriteAll(file.get(), bytes) ? ERROR_SUCCESS : GetLastError();
    if (!file.close() && error == ERROR_SUCCESS) {
        error = GetLastError();
    }
    if (error == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    if (removeOnFailure) {
        // Best effort: a part that will not go is truncated by the next write all the same.
        DeleteFileW(path.c_str());
    }
    return error;
}

// Virus scanners, indexers and thumbnail makers open a file that was just written for a
// moment, often without delete sharing. A replace or removal that meets one is tried again for
// a short while before it counts as failed; a file held for longer (a folder in the way, a
// program that keeps it open) still fails, only half a second later.
constexpr int kBusyRetries = 10;
constexpr DWORD kBusyRetryMs = 50;

bool IsBusy(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED;
}

// Windows refuses to remove a read-only file, even to an administrator. The files removed here
// are the plug-in's own, marked read-only by a backup or sync tool or by hand, so the mark is
// cleared. True when it was, and a removal is worth trying again; a folder is never touched.
bool ClearReadOnly(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    return SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY) != FALSE;
}

bool NothingAt(const std::wstring& path) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

bool ReplaceFileContent(const std::string& path, const std::string& bytes) {
    return WriteWholeFile(WidenFileApiText(path), GENERIC_WRITE, CREATE_ALWAYS, bytes, true) ==
           ERROR_SUCCESS;
}

bool ReplaceFileContentAtomically(const std::string& path, const std::string& bytes,
                                  unsigned long* error) {
    const std::wstring target = WidenFileApiText(path);
    const std::wstring temporary = target + L".tmp";
    DWORD failure = WriteWholeFile(temporary, GENERIC_WRITE, CREATE_ALWAYS, bytes, true);
    for (int attempt = 0; failure == ERROR_SUCCESS; ++attempt) {
        if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return true;
        }
        const DWORD moveError = GetLastError();
        if (attempt == kBusyRetries || !IsBusy(moveError)) {
            // Nothing of it may stay behind; if even that fails, the next write truncates it.
            DeleteFileW(temporary.c_str());
            failure = moveError;
            break;
        }
        Sleep(kBusyRetryMs);
    }
    if (error != nullptr) {
        *error = failure;
    }
    return false;
}

bool AppendFileContent(const std::string& path, const std::string& bytes) {
    // Append access alone makes the system put every write at the current end of the file.
    return WriteWholeFile(WidenFileApiText(path), FILE_APPEND_DATA, OPEN_ALWAYS, bytes, false) ==
           ERROR_SUCCESS;
}

namespace {

// Other writers of a log may rename it while this one holds it open, and it them.
constexpr DWORD kLogSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenForAppending(const std::wstring& path) {
    // Append access alone makes the system put every write at the current end of the file.
    return CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kLogSharing, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Renames the very file the handle is open on, not whatever carries its name by now. Two
// writers that both found the log full thus both rename the same file, and the second finds
// it moved already; renaming by name, the second would move the first one's fresh log over
// the older lines.
bool RenameOpenFile(HANDLE file, const std::wstring& newPath) {
    const UniqueFileHandle renamer(ReOpenFile(file, DELETE | SYNCHRONIZE, kLogSharing, 0));
    if (!renamer) {
        return false;
    }
    // The name runs on past the end of the structure; whole 64-bit words keep it aligned.
    const size_t nameBytes = newPath.size() * sizeof(wchar_t);
    const size_t bytes = sizeof(FILE_RENAME_INFO) + nameBytes;
    std::vector<std::uint64_t> buffer((bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    newPath.copy(rename->FileName, newPath.size());
    return SetFileInformationByHandle(renamer.get(), FileRenameInfo, rename,
                                      static_cast<DWORD>(bytes)) != FALSE;
}

}  // namespace

bool AppendFileContentKeepingSmall(const std::string& path, const std::string& bytes,
                                   std::uint64_t limit) {
    const std::wstring wide = WidenFileApiText(path);
    UniqueFileHandle file(OpenForAppending(wide));
    if (!file) {
        return false;
    }
    LARGE_INTEGER size{};
    const bool full = GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 &&
                      static_cast<std::uint64_t>(size.QuadPart) + bytes.size() > limit;
    if (full && RenameOpenFile(file.get(), wide + L".1")) {
        UniqueFileHandle fresh(OpenForAppending(wide));
        // Should no new file open, the bytes end the older one rather than be lost.
        if (fresh) {
            file = std::move(fresh);
        }
    }
    // A rename that failed (someone holds the file without delete sharing, a folder has the
    // older file's name) leaves the file to grow; the bytes are never dropped for it.
    const bool written = WriteAll(file.get(), bytes);
    return file.close() && written;
}

bool RemoveFileIfPresent(const std::string& path, unsigned long* why) {
    const std::wstring wide = WidenFileApiText(path);
    for (int attempt = 0;; ++attempt) {
        bool deleted = DeleteFileW(wide.c_str()) != FALSE;
        DWORD error = deleted ? ERROR_SUCCESS : GetLastError();
        if (!deleted && error == ERROR_ACCESS_DENIED && ClearReadOnly(wide)) {
            deleted = DeleteFileW(wide.c_str()) != FALSE;
            error = deleted ? ERROR_SUCCESS : GetLastError();
        }
        // A removal that went through but leaves the file visible is waiting for whoever holds
        // it open with delete sharing to close it.
        if (deleted) {
            error = ERROR_DELETE_PENDING;
        }
        // Whatever DeleteFileW said, what counts is whether the path is free now: a file
        // someone holds open with delete sharing is only marked for deletion, and stays where
        // it is until they close it.
        if (NothingAt(wide)) {
            return true;
        }
        if (attempt == kBusyRetries || (!deleted && !IsBusy(error))) {
            if (why != nullptr) {
                *why = error;
            }
            return false;
        }
        Sleep(kBusyRetryMs);
    }
}

void RemoveFileQuietly(const std::string& path) {
    DeleteFileW(WidenFileApiText(path).c_str());
}

bool RegularFileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WidenFileApiText(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
