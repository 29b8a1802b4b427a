// Measures the texts of another program's dialogs as that program shows them: for each
// visible top-level window whose title starts with the given text, it has Windows load
// kx_dialog_measure.dll (beside this program) into the thread that owns the window, through a
// WH_CALLWNDPROC hook, and prints the JSON lines the library writes there, one for the window and
// one for each text control, then {"complete": true}.
//
//   kx_dialog_texts TITLE
// exits with 0 when it measured at least one window, 1 when no visible window has such a
// title (yet, or any more: callers poll), 2 when the measuring failed.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dialog_measure.h"
#include "platform/handles.h"

namespace {

struct Search {
    const wchar_t* title;
    std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM context) {
    auto& search = *reinterpret_cast<Search*>(context);
    wchar_t title[256];
    const int length = GetWindowTextW(window, title, 256);
    if (length > 0 && IsWindowVisible(window) &&
        std::wstring(title, length).rfind(search.title, 0) == 0) {
        search.found.push_back(window);
    }
    return TRUE;
}

// The hook library, loaded here only to hand Windows its module and procedure.
class Library {
  public:
    explicit Library(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}
    ~Library() {
        if (module_ != nullptr) {
            FreeLibrary(module_);
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    HMODULE get() const { return module_; }

  private:
    HMODULE module_;
};

class Hook {
  public:
    Hook(HOOKPROC procedure, HMODULE module, DWORD thread)
        : hook_(SetWindowsHookExW(WH_CALLWNDPROC, procedure, module, thread)) {}
    ~Hook() {
        if (hook_ != nullptr) {
            UnhookWindowsHookEx(hook_);
        }
    }
    Hook(const Hook&) = delete;
    Hook& operator=(const Hook&) = delete;
    explicit operator bool() const { return hook_ != nullptr; }

  private:
    HHOOK hook_;
};

bool Fail(const char* what) {
    std::fprintf(stderr, "kx_dialog_texts: %s failed, error %lu\n", what, GetLastError());
    return false;
}

bool ReadWhole(const wchar_t* path, std::string& bytes) {
    UniqueFileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return Fail("CreateFileW of the measurements");
    }
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        bytes.append(buffer, read);
    }
    return true;
}

enum class Measured { kMeasured, kGone, kFailed };

// A window may close between the search and the measuring (a message box that was just
// answered); it is then left out, as if it had never been found.
Measured MeasureOne(HWND window, const Library& library, HOOKPROC procedure, UINT measure) {
    wchar_t path[MAX_PATH];
    if (!MeasurementPath(GetCurrentProcessId(), path)) {
        Fail("GetTempPathW");
        return Measured::kFailed;
    }
    // One left by an earlier process of the same id must not pass for this one's.
    if (!DeleteFileW(path) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        Fail("DeleteFileW of earlier measurements");
        return Measured::kFailed;
    }
    bool sent = false;
    {
        const DWORD thread = GetWindowThreadProcessId(window, nullptr);
        const Hook hook(procedure, library.get(), thread);
        DWORD_PTR result = 0;
        // A window that answers nothing for 20 s is hung; a busy machine is not that slow.
        sent = thread != 0 && hook &&
               SendMessageTimeoutW(window, measure, GetCurrentProcessId(), 0, SMTO_NORMAL, 20000,
                                   &result) != 0;
        if (!sent) {
            const DWORD error = GetLastError();
            if (!IsWindow(window)) {
                return Measured::kGone;
            }
            SetLastError(error);
            Fail(thread == 0 || !hook ? "SetWindowsHookExW" : "SendMessageTimeoutW");
            return Measured::kFailed;
        }
    }
    std::string bytes;
    if (!ReadWhole(path, bytes)) {
        return Measured::kFailed;
    }
    if (!DeleteFileW(path)) {
        Fail("DeleteFileW of the measurements");
        return Measured::kFailed;
    }
    if (bytes.find("\"complete\": true") == std::string::npos) {
        std::fprintf(stderr, "kx_dialog_texts: the hook wrote no complete measurement\n");
        return Measured::kFailed;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return Measured::kMeasured;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc != 2) {
        std::fprintf(stderr, "usage: kx_dialog_texts TITLE\n");
        return 2;
    }
    Search search{argv[1], {}};
    if (!EnumWindows(Collect, reinterpret_cast<LPARAM>(&search))) {
        Fail("EnumWindows");
        return 2;
    }
    if (search.found.empty()) {
        std::fprintf(stderr, "kx_dialog_texts: no visible window titled %ls...\n", argv[1]);
        return 1;
    }
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        Fail("GetModuleFileNameW");
        return 2;
    }
    std::wstring libraryPath(self, length);
    libraryPath.erase(libraryPath.find_last_of(L'\\') + 1);
    libraryPath += L"kx_dialog_measure.dll";
    const Library library(libraryPath);
    const auto procedure = library.get() == nullptr
                               ? nullptr
                               : reinterpret_cast<HOOKPROC>(reinterpret_cast<void (*)()>(
                                     GetProcAddress(library.get(), kMeasureHookName)));
    const UINT measure = RegisterWindowMessageW(kMeasureMessage);
    if (procedure == nullptr || measure == 0) {
        Fail(procedure == nullptr ? "loading kx_dialog_measure.dll" : "RegisterWindowMessageW");
        return 2;
    }
    bool failed = false;
    bool measured = false;
    for (const HWND window : search.found) {
        const Measured outcome = MeasureOne(window, library, procedure, measure);
        failed = failed || outcome == Measured::kFailed;
        measured = measured || outcome == Measured::kMeasured;
    }
    std::fflush(stdout);
    if (failed) {
        return 2;
    }
    if (!measured) {
        std::fprintf(stderr, "kx_dialog_texts: every window titled %ls... closed meanwhile\n",
                     argv[1]);
        return 1;
    }
    return 0;
}
