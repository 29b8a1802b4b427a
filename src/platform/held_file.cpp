#include "held_file.h"

#include <windows.h>

#include "code_page.h"
#include "file_io.h"

namespace {

// Others may read; nobody may write, rename or delete while the handle is open.
constexpr DWORD kReadersOnly = FILE_SHARE_READ;
constexpr int kBusyRetries = 10;
constexpr DWORD kBusyRetryMs = 50;

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
    FileIdentity identity;
    identity.volumeSerial = info.dwVolumeSerialNumber;
    identity.fileIndex =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return identity;
}

bool Fail(HoldFailure& failure, const char* step, DWORD error) {
    failure.step = step;
    failure.error = error;
    return false;
}

// Reads up to one byte past `expected`, so that a file that grew is told from one that did not.
bool ReadUpTo(HANDLE file, size_t expected, std::string& content) {
    content.assign(expected + 1, '\0');
    size_t at = 0;
    while (at < content.size()) {
        const size_t left = content.size() - at;
        const DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD read = 0;
        if (!ReadFile(file, &content[at], chunk, &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            break;
        }
        at += read;
    }
    content.resize(at);
    return true;
}

// Writes the bytes into a file made anew at the path and tells the file's identity. On any
// failure after the creation the part written is removed again: it must not be run.
bool WriteNewFile(const std::wstring& path, const std::string& bytes, FileIdentity& identity,
                  HoldFailure& failure) {
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, kReadersOnly, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return Fail(failure, "CreateFileW for writing", GetLastError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const char* step = nullptr;
    DWORD error = ERROR_SUCCESS;
    if (!GetFileInformationByHandle(file.get(), &info)) {
        step = "GetFileInformationByHandle";
        error = GetLastError();
    } else if (!WriteAll(file.get(), bytes)) {
        step = "WriteFile";
        error = GetLastError();
    }
    // The close is checked too: it is where a file system that defers its writes reports that
    // the disk is full.
    if (!file.close() && step == nullptr) {
        step = "CloseHandle";
        error = GetLastError();
    }
    if (step != nullptr) {
        DeleteFileW(path.c_str());
        return Fail(failure, step, error);
    }
    identity = IdentityOf(info);
    return true;
}

}  // namespace

void HeldFile::ReleaseAndRemove() {
    handle_.reset();
    if (!path_.empty()) {
        DeleteFileW(path_.c_str());
    }
    path_.clear();
}

bool HoldFileIfUnchanged(const std::wstring& path, const FileIdentity& written,
                         const std::string& bytes, HeldFile& held, HoldFailure& failure) {
    // A planted link is opened as itself, not followed: its identity is then not the file's.
    // A scanner or indexer that opened the file just written, with write access, for a moment
    // is waited for a little; a holder that stays is a refusal.
    UniqueFileHandle file;
    for (int attempt = 0;; ++attempt) {
        file.reset(CreateFileW(path.c_str(), GENERIC_READ, kReadersOnly, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (file) {
            break;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION || attempt == kBusyRetries) {
            return Fail(failure, "CreateFileW for holding", error);
        }
        Sleep(kBusyRetryMs);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) {
        return Fail(failure, "GetFileInformationByHandle", GetLastError());
    }
    const FileIdentity found = IdentityOf(info);
    if (found.volumeSerial != written.volumeSerial || found.fileIndex != written.fileIndex) {
        return Fail(failure, "another file took its name", 0);
    }
    std::string content;
    if (!ReadUpTo(file.get(), bytes.size(), content)) {
        return Fail(failure, "ReadFile", GetLastError());
    }
    if (content != bytes) {
        return Fail(failure, "its content changed", 0);
    }
    held = HeldFile(std::move(file), path);
    return true;
}

bool WriteHeldFile(const std::string& path, const std::string& bytes, HeldFile& held,
                   HoldFailure& failure) {
    const std::wstring wide = WidenFileApiText(path);
    unsigned long why = 0;
    if (!RemoveFileIfPresent(path, &why)) {
        return Fail(failure, "the name could not be cleared", why);
    }
    FileIdentity identity;
    if (!WriteNewFile(wide, bytes, identity, failure)) {
        return false;
    }
    if (!HoldFileIfUnchanged(wide, identity, bytes, held, failure)) {
        // Whatever is at the name now is not to be run; the next run clears it all the same.
        DeleteFileW(wide.c_str());
        return false;
    }
    return true;
}
