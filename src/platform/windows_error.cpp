#include "windows_error.h"

#include <windows.h>

#include <memory>

namespace {

struct LocalBufferFree {
    void operator()(char* buffer) const noexcept { LocalFree(buffer); }
};

class WindowsErrors final : public std::error_category {
  public:
    const char* name() const noexcept override { return "windows"; }

    std::string message(int code) const override {
        char* buffer = nullptr;
        const DWORD length = FormatMessageA(
            FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                FORMAT_MESSAGE_ALLOCATE_BUFFER,
            nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
        const std::unique_ptr<char, LocalBufferFree> owned(buffer);
        if (length == 0 || buffer == nullptr) {
            return "Windows error " + std::to_string(static_cast<unsigned long>(code));
        }
        std::string text(buffer, length);
        while (!text.empty() &&
               (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        if (!text.empty() && text.back() == '.') {
            text.pop_back();
        }
        return text;
    }
};

}  // namespace

const std::error_category& WindowsErrorCategory() {
    // Made on first use, never destroyed: loading and unloading the library runs none of its code.
    static const WindowsErrors* const category = new WindowsErrors();
    return *category;
}

void ThrowWindowsError(unsigned long error, const std::string& what) {
    throw std::system_error(static_cast<int>(error), WindowsErrorCategory(), what);
}
