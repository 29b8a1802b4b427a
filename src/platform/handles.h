// Owners for the few kinds of Win32 handle the plug-in opens. Win32 has two ideas of "no
// handle": files use INVALID_HANDLE_VALUE, everything else null, so each gets its own type and
// the two can never be mixed up.
#pragma once

#include <windows.h>

template <typename Traits>
class UniqueWin32Handle {
  public:
    UniqueWin32Handle() = default;
    explicit UniqueWin32Handle(HANDLE handle) : handle_(handle) {}
    ~UniqueWin32Handle() { reset(); }
    UniqueWin32Handle(const UniqueWin32Handle&) = delete;
    UniqueWin32Handle& operator=(const UniqueWin32Handle&) = delete;
    UniqueWin32Handle(UniqueWin32Handle&& other) noexcept : handle_(other.release()) {}
    UniqueWin32Handle& operator=(UniqueWin32Handle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != Traits::Empty(); }
    HANDLE release() {
        const HANDLE handle = handle_;
        handle_ = Traits::Empty();
        return handle;
    }
    void reset(HANDLE handle = Traits::Empty()) {
        if (handle_ != Traits::Empty()) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }
    // Closing a written file is where the last of its data can fail to reach the disk, so
    // callers that care ask for the result.
    bool close() {
        const HANDLE handle = release();
        return handle == Traits::Empty() || CloseHandle(handle) != FALSE;
    }

  private:
    HANDLE handle_ = Traits::Empty();
};

struct NullHandleTraits {
    static HANDLE Empty() { return nullptr; }
};
struct FileHandleTraits {
    static HANDLE Empty() { return INVALID_HANDLE_VALUE; }
};

// Processes, threads, jobs: empty is null.
using UniqueHandle = UniqueWin32Handle<NullHandleTraits>;
// What CreateFileW returns: empty is INVALID_HANDLE_VALUE.
using UniqueFileHandle = UniqueWin32Handle<FileHandleTraits>;

// The block GetEnvironmentStringsW hands out, which only FreeEnvironmentStringsW may free.
class UniqueEnvironmentStrings {
  public:
    UniqueEnvironmentStrings() = default;
    explicit UniqueEnvironmentStrings(wchar_t* block) : block_(block) {}
    ~UniqueEnvironmentStrings() { reset(); }
    UniqueEnvironmentStrings(const UniqueEnvironmentStrings&) = delete;
    UniqueEnvironmentStrings& operator=(const UniqueEnvironmentStrings&) = delete;
    UniqueEnvironmentStrings(UniqueEnvironmentStrings&& other) noexcept : block_(other.block_) {
        other.block_ = nullptr;
    }
    UniqueEnvironmentStrings& operator=(UniqueEnvironmentStrings&& other) noexcept {
        if (this != &other) {
            reset();
            block_ = other.block_;
            other.block_ = nullptr;
        }
        return *this;
    }
    const wchar_t* get() const { return block_; }
    void reset() {
        if (block_ != nullptr) {
            FreeEnvironmentStringsW(block_);
            block_ = nullptr;
        }
    }

  private:
    wchar_t* block_ = nullptr;
};

// Both handles CreateProcessW hands back.
struct UniqueProcess {
    UniqueHandle process;
    UniqueHandle thread;

    UniqueProcess() = default;
    explicit UniqueProcess(const PROCESS_INFORMATION& info)
        : process(info.hProcess), thread(info.hThread) {}
};
