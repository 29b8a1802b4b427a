// What kx_dialog_texts.exe and the hook library it puts into another program's thread agree
// on. The library runs inside that program because a control's font can only be used there:
// Wine does not pass WM_GETFONT between processes, and a font handle means nothing outside
// the process that made it.
#pragma once

#include <windows.h>

#include <cwchar>

// The hook measures when a window of its thread receives this registered message, with the
// asking process's id as wParam. Nothing but numbers goes across: a hook under Wine sees a
// message's parameters before they are unpacked for the window, so a pointer (WM_COPYDATA's)
// is no use to it.
constexpr wchar_t kMeasureMessage[] = L"KX dialog texts: measure";

// Where the hook writes its lines for the asking process: the temporary folder, which both
// share as one user's programs, and a name that holds that process's id.
inline bool MeasurementPath(DWORD asking, wchar_t (&path)[MAX_PATH]) {
    const DWORD length = GetTempPathW(MAX_PATH, path);
    return length > 0 && length < MAX_PATH - 40 &&
           swprintf(path + length, MAX_PATH - length, L"kx_dialog_texts.%lu.jsonl", asking) > 0;
}

// The hook procedure (WH_CALLWNDPROC), exported by name from kx_dialog_measure.dll.
constexpr char kMeasureHookName[] = "MeasureHook";
