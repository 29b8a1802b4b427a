#include "registry.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Opened keys close themselves, on every way out.
class UniqueKey {
  public:
    UniqueKey() = default;
    ~UniqueKey() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;
    HKEY* put() { return &key_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

// Longest key name the registry allows, plus its terminator.
constexpr DWORD kMaxKeyNameLength = 256;

}  // namespace

std::optional<std::wstring> ReadDefaultValue(RegistryRoot root, const std::wstring& subkey) {
    HKEY key = HKEY_CLASSES_ROOT;
    switch (root) {
        case RegistryRoot::kClassesRoot:
            break;
        case RegistryRoot::kCurrentUser:
            key = HKEY_CURRENT_USER;
            break;
        case RegistryRoot::kLocalMachine:
            key = HKEY_LOCAL_MACHINE;
            break;
    }
    // A REG_EXPAND_SZ value comes back expanded, as REG_SZ: asking for REG_EXPAND_SZ itself
    // would need RRF_NOEXPAND. The value may change between the size query and the read: try
    // again with the new size.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD bytes = 0;
        LONG status =
            RegGetValueW(key, subkey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
        if (status != ERROR_SUCCESS) {
            return std::nullopt;
        }
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        status =
            RegGetValueW(key, subkey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, &value[0], &bytes);
        if (status == ERROR_MORE_DATA) {
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return std::nullopt;
        }
        // RegGetValueW always terminates the text; the size counts the terminator.
        value.resize(bytes / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0') {
            value.pop_back();
        }
        return value;
    }
    return std::nullopt;
}

std::optional<std::wstring> ReadClassesRootDefault(const std::wstring& subkey) {
    return ReadDefaultValue(RegistryRoot::kClassesRoot, subkey);
}

std::optional<std::vector<std::wstring>> ListClassesRootKeys() {
    UniqueKey root;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, nullptr, 0, KEY_ENUMERATE_SUB_KEYS, root.put()) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<std::wstring> names;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kMaxKeyNameLength];
        DWORD length = kMaxKeyNameLength;
        const LONG status =
            RegEnumKeyExW(root.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) {
            return names;
        }
        if (status != ERROR_SUCCESS) {
            return std::nullopt;
        }
        names.emplace_back(name, length);
    }
}
