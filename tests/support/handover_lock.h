// The name of the lock that lets one hand-over at a time work in a bridge folder, written out
// from its rule for the tests that hold, inspect or make that lock themselves; and another
// hand-over's hold on it, as far as the plug-in can tell.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kxtest {

// FNV-1a over the UTF-16 units of the folder's long path in upper case, in the session's
// namespace.
inline std::wstring HandOverLockName(const std::filesystem::path& folder) {
    wchar_t longForm[MAX_PATH * 4];
    const DWORD length = GetLongPathNameW(folder.c_str(), longForm, MAX_PATH * 4);
    EXPECT_GT(length, 0u);
    std::wstring text(longForm, length);
    for (wchar_t& unit : text) {
        unit = static_cast<wchar_t>(std::towupper(unit));
    }
    std::uint64_t hash = 14695981039346656037ULL;
    for (wchar_t unit : text) {
        hash = (hash ^ static_cast<std::uint16_t>(unit)) * 1099511628211ULL;
    }
    wchar_t digits[17];
    swprintf(digits, 17, L"%016llX", static_cast<unsigned long long>(hash));
    return std::wstring(L"Local\\KX_Tolvane.handover.") + digits;
}

// The lock held as another hand-over holds it: `make` creates it, owned, on a thread of its
// own, since only the thread that owns a mutex may release it; it is held for `holdMs`, then
// released and closed. The constructor returns once `make` has run.
class LockHeldElsewhere {
  public:
    LockHeldElsewhere(std::function<HANDLE()> make, DWORD holdMs) {
        const HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        EXPECT_NE(made, nullptr);
        holder_ = std::thread([this, make, holdMs, made] {
            const HANDLE lock = make();
            made_ = lock != nullptr;
            SetEvent(made);
            Sleep(holdMs);
            releasedAtMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
            if (lock != nullptr) {
                ReleaseMutex(lock);
                CloseHandle(lock);
            }
        });
        WaitForSingleObject(made, INFINITE);
        CloseHandle(made);
    }
    ~LockHeldElsewhere() { Join(); }
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

    void Join() {
        if (holder_.joinable()) {
            holder_.join();
        }
    }
    bool made() const { return made_; }
    // When it was let go, in milliseconds since 1970 as the trace stamps its lines.
    std::int64_t releasedAtMs() const { return releasedAtMs_; }

  private:
    std::thread holder_;
    std::atomic<bool> made_{false};
    std::atomic<std::int64_t> releasedAtMs_{0};
};

// The hand-over's first line (the log's second, after the start's own) came only once the lock
// was let go; the trace's clock and this process's agree to a few milliseconds.
inline void ExpectHandOverBeganAfter(const std::vector<std::string>& logLines,
                                     std::int64_t releasedAtMs) {
    ASSERT_GE(logLines.size(), 2u);
    EXPECT_GE(std::stoll(logLines[1].substr(0, logLines[1].find(' '))), releasedAtMs - 20);
}

}  // namespace kxtest
