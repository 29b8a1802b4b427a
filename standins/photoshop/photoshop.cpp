// A stand-in for a running Photoshop.exe: the installer and the uninstaller look for a
// process of that name and refuse to go on while there is one.
//
//   Photoshop.exe READY_FILE STOP_FILE
// writes READY_FILE once it runs, so a test knows the process exists, and ends when STOP_FILE
// appears. It ends by itself after ten minutes, so that a test that died leaves no process
// behind for long.

#include <windows.h>

#include "../common/standin_support.h"

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        fwprintf(stderr, L"usage: Photoshop.exe READY_FILE STOP_FILE\n");
        return 2;
    }
    if (!standin::WriteBytes(argv[1], "running\n")) {
        fwprintf(stderr, L"cannot write %ls (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    const DWORD pollMs = 50;
    for (DWORD waited = 0; waited < 10 * 60 * 1000; waited += pollMs) {
        if (GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) {
            return 0;
        }
        Sleep(pollMs);
    }
    return 0;
}
