#include "host_classes.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "../platform/long_path.h"
#include "../platform/name_compare.h"
#include "../platform/registry.h"

namespace {

const wchar_t kUnversionedProgId[] = L"Photoshop.Application";
// A path longer than this is not one Windows starts a local server from.
constexpr DWORD kLongestPath = 32768;

std::optional<std::wstring> OwnExecutable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::nullopt;
        }
        // A truncated name fills the buffer exactly.
        if (length < path.size()) {
            path.resize(length);
            return LongPathOf(path);
        }
        if (path.size() >= kLongestPath) {
            return std::nullopt;
        }
        path.resize(path.size() * 2);
    }
}

bool IsPhotoshopProgId(const std::wstring& name) {
    const std::wstring prefix = std::wstring(kUnversionedProgId) + L".";
    if (SameNameIgnoringCase(name, kUnversionedProgId)) {
        return true;
    }
    if (name.size() <= prefix.size() ||
        !SameNameIgnoringCase(name.substr(0, prefix.size()), prefix)) {
        return false;
    }
    // A ProgID is letters, digits and dots; anything else is no name the runner may quote.
    for (wchar_t c : name) {
        const bool plain = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') ||
                           (c >= L'0' && c <= L'9') || c == L'.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

// The class a ProgID names. COM follows CurVer from the unversioned name to the versioned one
// it points at; only the unversioned name's own CLSID counts when there is no CurVer.
std::optional<std::wstring> ClassOf(const std::wstring& progId) {
    if (SameNameIgnoringCase(progId, kUnversionedProgId)) {
        const std::optional<std::wstring> current = ReadClassesRootDefault(progId + L"\\CurVer");
        if (current && !current->empty() && !SameNameIgnoringCase(*current, progId)) {
            return ReadClassesRootDefault(*current + L"\\CLSID");
        }
    }
    return ReadClassesRootDefault(progId + L"\\CLSID");
}

}  // namespace

namespace {

// Two spellings of one file. Each long path costs the file system a look at every folder on the
// way, and an installer writes the path as the executable's own file name spells it, so the
// names as written are compared first.
class SamePath {
  public:
    explicit SamePath(const std::wstring& executable) : executable_(executable) {}

    bool operator()(const std::wstring& path) {
        if (path.empty()) {
            return false;
        }
        if (SameNameIgnoringCase(path, executable_)) {
            return true;
        }
        if (!longExecutable_) {
            longExecutable_ = LongPathOf(executable_);
        }
        return SameNameIgnoringCase(LongPathOf(path), *longExecutable_);
    }

  private:
    const std::wstring& executable_;
    std::optional<std::wstring> longExecutable_;
};

}  // namespace

bool LocalServerIsExecutable(const std::wstring& commandLine, const std::wstring& executable) {
    SamePath names(executable);
    size_t start = 0;
    while (start < commandLine.size() && commandLine[start] == L' ') {
        ++start;
    }
    if (start < commandLine.size() && commandLine[start] == L'"') {
        const size_t close = commandLine.find(L'"', start + 1);
        return names(commandLine.substr(
            start + 1, close == std::wstring::npos ? std::wstring::npos : close - start - 1));
    }
    for (size_t end = start; end <= commandLine.size(); ++end) {
        if ((end == commandLine.size() || commandLine[end] == L' ') &&
            names(commandLine.substr(start, end - start))) {
            return true;
        }
    }
    return false;
}

namespace {

// The names among these that are Photoshop's and whose class this executable serves, in their
// order.
std::vector<std::string> ServedBy(const std::vector<std::wstring>& names,
                                  const std::wstring& executable) {
    std::vector<std::string> found;
    for (const std::wstring& name : names) {
        if (!IsPhotoshopProgId(name)) {
            continue;
        }
        const std::optional<std::wstring> clsid = ClassOf(name);
        if (!clsid) {
            continue;
        }
        const std::optional<std::wstring> server =
            ReadClassesRootDefault(L"CLSID\\" + *clsid + L"\\LocalServer32");
        if (server && LocalServerIsExecutable(*server, executable)) {
            // Letters, digits and dots only, so the wide name is its own narrow spelling.
            found.emplace_back(name.begin(), name.end());
        }
    }
    return found;
}

}  // namespace

std::optional<std::vector<std::string>> FindHostPhotoshopProgIds(
    const std::vector<std::string>& known) {
    const std::optional<std::wstring> executable = OwnExecutable();
    if (!executable) {
        return std::nullopt;
    }
    // The known names, and the versions their CurVer names, are opened directly: listing the
    // whole of HKEY_CLASSES_ROOT takes ten times as long, on every export. Only a version
    // newer than the list, reached by no CurVer, needs the listing.
    std::vector<std::wstring> direct;
    const auto add = [&direct](const std::wstring& name) {
        for (const std::wstring& listed : direct) {
            if (SameNameIgnoringCase(listed, name)) {
                return;
            }
        }
        direct.push_back(name);
    };
    for (const std::string& id : known) {
        const std::wstring name(id.begin(), id.end());
        add(name);
        const std::optional<std::wstring> current = ReadClassesRootDefault(name + L"\\CurVer");
        if (current && IsPhotoshopProgId(*current)) {
            add(*current);
        }
    }
    std::vector<std::string> found = ServedBy(direct, *executable);
    if (!found.empty()) {
        return found;
    }
    const std::optional<std::vector<std::wstring>> keys = ListClassesRootKeys();
    if (!keys) {
        return std::nullopt;
    }
    found = ServedBy(*keys, *executable);
    if (found.empty()) {
        return std::nullopt;
    }
    return found;
}
