#include "long_path.h"

#include <windows.h>

#include <string>

namespace {

// Longer than any path Windows can open.
constexpr DWORD kLongestPath = 32768;

}  // namespace

std::wstring LongPathOf(const std::wstring& path) {
    std::wstring longPath(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetLongPathNameW(path.c_str(), &longPath[0], static_cast<DWORD>(longPath.size()));
        if (length == 0 || length > kLongestPath) {
            return path;
        }
        // Enough room: the length without the terminator. Too little: the room it needs.
        if (length < longPath.size()) {
            longPath.resize(length);
            return longPath;
        }
        longPath.resize(length);
    }
}
