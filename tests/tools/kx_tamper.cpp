// Another process that tries to change files while a run holds them, as a program of the user's
// would that wants its own code run in their place. Sharing is per handle, so the attempts must
// come from a process of their own to show what every other process meets.
//
//   kx_tamper SIGNAL TIMEOUT_MS REPORT FILE...
//
// Waits until SIGNAL exists (at most TIMEOUT_MS), then tries on each FILE in turn to open it
// for writing, to write a file of its own over it by renaming that one onto its name, to rename
// it and to delete it. REPORT gets a line per attempt, "NAME HOW refused error=N" or
// "NAME HOW succeeded", then "done". Exits with 0 when every attempt was made, 1 on a time-out
// or a FILE that was not there to try.

#include <windows.h>

#include <fstream>
#include <string>

namespace {

std::string Narrow(const std::wstring& wide) {
    return std::string(wide.begin(), wide.end());
}

std::string Outcome(BOOL succeeded) {
    return succeeded ? "succeeded" : "refused error=" + std::to_string(GetLastError());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 5) {
        return 64;
    }
    const std::wstring signal = argv[1];
    const DWORD timeoutMs = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    std::ofstream report(argv[3], std::ios::binary);
    for (DWORD waited = 0; GetFileAttributesW(signal.c_str()) == INVALID_FILE_ATTRIBUTES;
         waited += 20) {
        if (waited >= timeoutMs) {
            report << "timed out\n";
            return 1;
        }
        Sleep(20);
    }
    for (int i = 4; i < argc; ++i) {
        const std::wstring file = argv[i];
        const std::string name = Narrow(file.substr(file.find_last_of(L'\\') + 1));
        if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) {
            report << name << " not there\n";
            return 1;
        }
        const HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        report << name << " write " << Outcome(writer != INVALID_HANDLE_VALUE) << "\n";
        if (writer != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(writer, "planted", 7, &written, nullptr);
            CloseHandle(writer);
        }
        const std::wstring planted = file + L".planted";
        std::ofstream(planted.c_str(), std::ios::binary) << "planted";
        report << name << " replace "
               << Outcome(MoveFileExW(planted.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING))
               << "\n";
        DeleteFileW(planted.c_str());
        const std::wstring moved = file + L".moved";
        const BOOL renamed = MoveFileExW(file.c_str(), moved.c_str(), 0);
        report << name << " rename " << Outcome(renamed) << "\n";
        if (renamed) {
            MoveFileExW(moved.c_str(), file.c_str(), 0);
        }
        report << name << " delete " << Outcome(DeleteFileW(file.c_str())) << "\n";
    }
    report << "done\n";
    return 0;
}
