// Loaded by Windows into the thread that owns a dialog (kx_dialog_texts.exe sets the hook), it
// writes one JSON line for each text control of that dialog: its text, its rectangle, and the
// rectangle DrawText needs for that text in the control's own font and with the control's own
// format. Whether the text fits is for the caller to judge.

#include <windows.h>

#include <cstdio>
#include <string>

#include "dialog_measure.h"
#include "platform/handles.h"

namespace {

// A window's device context, which only ReleaseDC may give back.
class WindowDc {
  public:
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDc() {
        if (dc_ != nullptr) {
            ReleaseDC(window_, dc_);
        }
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc_; }

  private:
    HWND window_;
    HDC dc_;
};

// A font selected into a device context, put back as it was at the end.
class SelectedFont {
  public:
    SelectedFont(HDC dc, HFONT font) : dc_(dc), previous_(SelectObject(dc, font)) {}
    ~SelectedFont() {
        if (previous_ != nullptr && previous_ != HGDI_ERROR) {
            SelectObject(dc_, previous_);
        }
    }
    SelectedFont(const SelectedFont&) = delete;
    SelectedFont& operator=(const SelectedFont&) = delete;
    bool ok() const { return previous_ != nullptr && previous_ != HGDI_ERROR; }

  private:
    HDC dc_;
    HGDIOBJ previous_;
};

std::string Json(const std::wstring& text) {
    std::string out = "\"";
    for (const wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    return out + "\"";
}

std::string Rect(const RECT& r) {
    char text[96];
    std::snprintf(text, sizeof text, "[%ld, %ld, %ld, %ld]", r.left, r.top, r.right, r.bottom);
    return text;
}

std::wstring ClassName(HWND window) {
    wchar_t name[64];
    const int length = GetClassNameW(window, name, 64);
    return length > 0 ? std::wstring(name, length) : std::wstring();
}

std::wstring Text(HWND window) {
    SetLastError(ERROR_SUCCESS);
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) {
        return std::wstring();
    }
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int copied = GetWindowTextW(window, &text[0], length + 1);
    text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
    return text;
}

// The format a static control draws its text with, as its style says. The ellipsis styles
// keep their single line but lose the ellipsis: the question is whether the whole text fits.
bool StaticFormat(LONG style, UINT& format) {
    switch (style & SS_TYPEMASK) {
        case SS_LEFT:
            format = DT_LEFT | DT_EXPANDTABS | DT_WORDBREAK;
            break;
        case SS_CENTER:
            format = DT_CENTER | DT_EXPANDTABS | DT_WORDBREAK;
            break;
        case SS_RIGHT:
            format = DT_RIGHT | DT_EXPANDTABS | DT_WORDBREAK;
            break;
        case SS_SIMPLE:
            format = DT_LEFT | DT_SINGLELINE;
            break;
        case SS_LEFTNOWORDWRAP:
            format = DT_LEFT | DT_EXPANDTABS;
            break;
        default:
            return false;  // icons, bitmaps, frames: no text to measure
    }
    if ((style & SS_NOPREFIX) != 0) {
        format |= DT_NOPREFIX;
    }
    if ((style & SS_TYPEMASK) != SS_SIMPLE) {
        if ((style & SS_CENTERIMAGE) != 0) {
            format |= DT_SINGLELINE | DT_VCENTER;
        }
        if ((style & SS_EDITCONTROL) != 0) {
            format |= DT_EDITCONTROL;
        }
        if ((style & SS_ELLIPSISMASK) != 0) {
            format |= DT_SINGLELINE;
        }
    }
    return true;
}

struct Output {
    HANDLE file;
    HWND top;
    bool ok;
};

void Write(Output& out, const std::string& line) {
    const std::string whole = line + "\n";
    DWORD written = 0;
    if (!WriteFile(out.file, whole.data(), static_cast<DWORD>(whole.size()), &written, nullptr) ||
        written != whole.size()) {
        out.ok = false;
    }
}

// A control's rectangle in its top-level window's client coordinates.
bool InTop(HWND window, HWND top, RECT& rect) {
    if (!GetClientRect(window, &rect)) {
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    return MapWindowPoints(window, top, reinterpret_cast<POINT*>(&rect), 2) != 0 ||
           GetLastError() == ERROR_SUCCESS;
}

void Measure(HWND control, Output& out) {
    if (ClassName(control) != L"Static") {
        return;
    }
    const LONG style = GetWindowLongW(control, GWL_STYLE);
    UINT format = 0;
    const std::wstring text = Text(control);
    if (!StaticFormat(style, format) || text.empty()) {
        return;
    }
    std::string line = "{\"window\": " + std::to_string(reinterpret_cast<UINT_PTR>(out.top)) +
                       ", \"id\": " + std::to_string(GetDlgCtrlID(control)) +
                       ", \"text\": " + Json(text) +
                       ", \"visible\": " + (IsWindowVisible(control) ? "true" : "false");
    RECT client{};
    RECT inTop{};
    RECT parentInTop{};
    const HWND parent = GetParent(control);
    if (!GetClientRect(control, &client) || !InTop(control, out.top, inTop) || parent == nullptr ||
        !InTop(parent, out.top, parentInTop)) {
        Write(out,
              line + ", \"error\": \"rectangle, error " + std::to_string(GetLastError()) + "\"}");
        return;
    }
    // A control without a font of its own draws in the system font.
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    const bool ownFont = font != nullptr;
    if (!ownFont) {
        font = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    }
    LOGFONTW logFont{};
    const WindowDc dc(control);
    if (dc.get() == nullptr || GetObjectW(font, sizeof logFont, &logFont) == 0) {
        Write(out, line + ", \"error\": \"font, error " + std::to_string(GetLastError()) + "\"}");
        return;
    }
    const SelectedFont selected(dc.get(), font);
    RECT needed{0, 0, client.right, 0};
    if (!selected.ok() || DrawTextW(dc.get(), text.c_str(), static_cast<int>(text.size()), &needed,
                                    format | DT_CALCRECT) == 0) {
        Write(out,
              line + ", \"error\": \"DrawText, error " + std::to_string(GetLastError()) + "\"}");
        return;
    }
    line += ", \"rect\": " + Rect(inTop) + ", \"parent\": " + Rect(parentInTop) +
            ", \"width\": " + std::to_string(client.right) +
            ", \"height\": " + std::to_string(client.bottom) +
            ", \"needed_width\": " + std::to_string(needed.right - needed.left) +
            ", \"needed_height\": " + std::to_string(needed.bottom - needed.top) +
            ", \"font\": " + Json(logFont.lfFaceName) +
            ", \"font_height\": " + std::to_string(logFont.lfHeight) +
            ", \"own_font\": " + (ownFont ? "true" : "false") + "}";
    Write(out, line);
}

BOOL CALLBACK MeasureChild(HWND control, LPARAM context) {
    Measure(control, *reinterpret_cast<Output*>(context));
    return TRUE;
}

void MeasureWindow(HWND top, const wchar_t* path) {
    UniqueFileHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return;  // the caller finds no complete measurement and says so
    }
    Output out{file.get(), top, true};
    const std::string window = "{\"window\": " + std::to_string(reinterpret_cast<UINT_PTR>(top));
    RECT client{};
    if (!GetClientRect(top, &client)) {
        Write(out, window + ", \"error\": \"GetClientRect, error " +
                       std::to_string(GetLastError()) + "\"}");
        return;
    }
    Write(out, window + ", \"title\": " + Json(Text(top)) + ", \"class\": " + Json(ClassName(top)) +
                   ", \"client\": " + Rect(client) + "}");
    // EnumChildWindows reports every descendant, the page's own dialog and its controls too.
    EnumChildWindows(top, MeasureChild, reinterpret_cast<LPARAM>(&out));
    if (out.ok) {
        Write(out, window + ", \"complete\": true}");
    }
}

}  // namespace

extern "C" LRESULT CALLBACK MeasureHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
        const UINT measure = RegisterWindowMessageW(kMeasureMessage);
        wchar_t path[MAX_PATH];
        if (measure != 0 && message->message == measure &&
            MeasurementPath(static_cast<DWORD>(message->wParam), path)) {
            MeasureWindow(message->hwnd, path);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
