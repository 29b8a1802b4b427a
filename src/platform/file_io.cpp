#include "file_io.h"

#include <windows.h>

#include "code_page.h"
#include "handles.h"

namespace {

// The C runtime's default for files it opens: others may read and write meanwhile.
constexpr DWORD kDefaultSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// WriteFile takes at most a DWORD's worth at a time and may write less than asked.
bool WriteAll(HANDLE file, const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t left = bytes.size() - at;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + at, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        at += written;
    }
    return true;
}

bool WriteWholeFile(const std::wstring& path, DWORD access, DWORD disposition,
                    const std::string& bytes, bool removeOnFailure) {
    UniqueFileHandle file(CreateFileW(path.c_str(), access, kDefaultSharing, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    // The close is checked too: it is where a file system that defers its writes reports
    // that the disk is full.
    const bool written = WriteAll(file.get(), bytes);
    const bool closed = file.close();
    if (written && closed) {
        return true;
    }
    if (removeOnFailure) {
        // Best effort: a part that will not go is truncated by the next write all the same.
        DeleteFileW(path.c_str());
    }
    return false;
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
    return WriteWholeFile(WidenFileApiText(path), GENERIC_WRITE, CREATE_ALWAYS, bytes, true);
}

bool ReplaceFileContentAtomically(const std::string& path, const std::string& bytes) {
    const std::wstring target = WidenFileApiText(path);
    const std::wstring temporary = target + L".tmp";
    if (!WriteWholeFile(temporary, GENERIC_WRITE, CREATE_ALWAYS, bytes, true)) {
        return false;
    }
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
            return true;
        }
        if (attempt == kBusyRetries || !IsBusy(GetLastError())) {
            break;
        }
        Sleep(kBusyRetryMs);
    }
    // Nothing of it may stay behind; if even that fails, the next write truncates it.
    DeleteFileW(temporary.c_str());
    return false;
}

bool AppendFileContent(const std::string& path, const std::string& bytes) {
    // Append access alone makes the system put every write at the current end of the file.
    return WriteWholeFile(WidenFileApiText(path), FILE_APPEND_DATA, OPEN_ALWAYS, bytes, false);
}

bool RemoveFileIfPresent(const std::string& path) {
    const std::wstring wide = WidenFileApiText(path);
    for (int attempt = 0;; ++attempt) {
        bool deleted = DeleteFileW(wide.c_str()) != FALSE;
        DWORD error = GetLastError();
        if (!deleted && error == ERROR_ACCESS_DENIED && ClearReadOnly(wide)) {
            deleted = DeleteFileW(wide.c_str()) != FALSE;
            error = GetLastError();
        }
        // Whatever DeleteFileW said, what counts is whether the path is free now: a file
        // someone holds open with delete sharing is only marked for deletion, and stays where
        // it is until they close it.
        if (NothingAt(wide)) {
            return true;
        }
        if (attempt == kBusyRetries || (!deleted && !IsBusy(error))) {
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
