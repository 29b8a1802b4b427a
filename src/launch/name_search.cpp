#include "name_search.h"

#include "../locations/locations.h"
#include "../platform/code_page.h"
#include "../platform/command_processor.h"
#include "../platform/environment.h"
#include "../platform/file_io.h"
#include "../platform/registry.h"

namespace {

const char kCompanionFileName[] = "KX_Tolvane.exe";
const wchar_t kAppPathsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\KX_Tolvane.exe";

// PATH entries and App Paths values may stand in quotes (installers quote paths with spaces);
// the command processor and the shell take the text between them. A quoted entry that holds a
// ';' is cut there all the same, and its halves, neither of them absolute, are passed over.
std::wstring Unquoted(const std::wstring& text) {
    if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// The path as narrow text, when it is absolute and the file-API code page spells it exactly.
// A relative one (an empty PATH entry among them) stands for the current folder or a place
// below it, which start searches first and which may be the folder of a document just
// downloaded; and a substitute spelling would name another file.
std::optional<std::string> AbsoluteInFileApiCodePage(const std::wstring& path) {
    if (!IsAbsolutePath(path)) {
        return std::nullopt;
    }
    return NarrowFileApiTextExactly(path);
}

std::optional<std::string> StartablePath(const std::string& path) {
    if (!CanBeGivenToStart(path)) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> FindOnSearchPath(const std::wstring& searchPath) {
    for (size_t begin = 0;;) {
        const size_t end = searchPath.find(L';', begin);
        const std::wstring entry =
            searchPath.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
        if (const std::optional<std::string> folder = AbsoluteInFileApiCodePage(Unquoted(entry))) {
            if (std::optional<std::string> found =
                    StartablePath(JoinPath(*folder, kCompanionFileName))) {
                return found;
            }
        }
        if (end == std::wstring::npos) {
            return std::nullopt;
        }
        begin = end + 1;
    }
}

std::optional<std::string> FindInAppPaths(RegistryRoot root) {
    const std::optional<std::wstring> value = ReadDefaultValue(root, kAppPathsKey);
    if (!value) {
        return std::nullopt;
    }
    const std::optional<std::string> path = AbsoluteInFileApiCodePage(Unquoted(*value));
    if (!path) {
        return std::nullopt;
    }
    return StartablePath(*path);
}

}  // namespace

bool CanBeGivenToStart(const std::string& path) {
    return IsLiteralForCommandProcessor(path) && RegularFileExists(path);
}

std::optional<std::string> FindCompanionByName(const std::optional<std::wstring>& searchPath) {
    if (searchPath) {
        if (std::optional<std::string> found = FindOnSearchPath(*searchPath)) {
            return found;
        }
    }
    if (std::optional<std::string> found = FindInAppPaths(RegistryRoot::kCurrentUser)) {
        return found;
    }
    return FindInAppPaths(RegistryRoot::kLocalMachine);
}
