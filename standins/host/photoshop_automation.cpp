#include "photoshop_automation.h"

#include <windows.h>

#include <ole2.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../common/automation_ids.h"
#include "../common/standin_support.h"

namespace standin {
namespace {

int pluginCall = 0;
ULONGLONG servingSince = 0;
int engineRequests = 0;

// --- The export: a real PNG where the script says -------------------------------------------

std::uint32_t Crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void PutBigEndian(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

void PutChunk(std::string& png, const char* type, const std::string& data) {
    PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    PutBigEndian(png, Crc32(typed));
}

// A 2x2 RGB image, stored uncompressed inside its zlib stream.
std::string MakePng() {
    std::string raw;
    const unsigned char pixels[2][6] = {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 255, 255, 255}};
    for (const auto& row : pixels) {
        raw += '\0';  // no filter
        raw.append(reinterpret_cast<const char*>(row), sizeof row);
    }
    std::uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    std::string zlib = "\x78\x01";
    zlib += '\x01';  // final stored block
    zlib += static_cast<char>(raw.size() & 0xFF);
    zlib += static_cast<char>(raw.size() >> 8);
    zlib += static_cast<char>(~raw.size() & 0xFF);
    zlib += static_cast<char>((~raw.size() >> 8) & 0xFF);
    zlib += raw;
    PutBigEndian(zlib, (b << 16) | a);

    std::string header;
    PutBigEndian(header, 2);
    PutBigEndian(header, 2);
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", "");
    return png;
}

// A script file as the host reads one: with a UTF-8 byte-order mark, or as a whole valid
// UTF-8, as UTF-8; otherwise in the system's code page. The file is read as text first and
// parsed after, so a byte 0x5C that is the second half of a double-byte character is never a
// backslash to the parser.
std::wstring ReadScriptText(const std::string& bytes) {
    const std::string bom = "\xEF\xBB\xBF";
    const bool marked = bytes.compare(0, bom.size(), bom) == 0;
    std::wstring text;
    if (FromUtf8(marked ? bytes.substr(bom.size()) : bytes, text)) {
        return text;
    }
    return FromAnsi(bytes);
}

int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// Reads the JavaScript string literal that starts at script[at] (a double quote), by
// ECMAScript's rules for string literals.
bool ReadJsStringLiteral(const std::wstring& script, size_t at, std::wstring& value) {
    value.clear();
    for (size_t i = at + 1; i < script.size(); ++i) {
        const wchar_t c = script[i];
        if (c == L'"') {
            return true;
        }
        if (c == L'\n' || c == L'\r') {
            return false;  // a line break ends no string literal: a syntax error
        }
        if (c != L'\\') {
            value += c;
            continue;
        }
        if (++i >= script.size()) {
            return false;
        }
        switch (script[i]) {
            case L'n':
                value += L'\n';
                break;
            case L'r':
                value += L'\r';
                break;
            case L't':
                value += L'\t';
                break;
            case L'b':
                value += L'\b';
                break;
            case L'f':
                value += L'\f';
                break;
            case L'v':
                value += L'\v';
                break;
            case L'0':
                value += L'\0';
                break;
            case L'x':
            case L'u': {
                // Exactly two or four hexadecimal digits: one UTF-16 code unit.
                const int digits = script[i] == L'x' ? 2 : 4;
                unsigned unit = 0;
                for (int k = 0; k < digits; ++k) {
                    const int digit = ++i < script.size() ? HexDigit(script[i]) : -1;
                    if (digit < 0) {
                        return false;
                    }
                    unit = unit * 16 + static_cast<unsigned>(digit);
                }
                value += static_cast<wchar_t>(unit);
                break;
            }
            case L'\n':
                break;  // line continuation
            default:
                value += script[i];
                break;  // \\ \" \' and every other character itself
        }
    }
    return false;
}

// Runs the script for real in the engine outside Wine that watches the folder
// (tests/tools/script_engine.mjs says how the two meet there): Wine cannot start it from here.
// The host's thread stays in the call until the engine answers, as it stays inside a script it
// runs, so no other call is served meanwhile.
bool RunInScriptEngine(const std::wstring& folder, const std::string& script, std::wstring& value,
                       std::string& why) {
    const std::wstring n = std::to_wstring(++engineRequests);
    const std::wstring aside = folder + L"\\request_" + n + L".part";
    const std::wstring request = folder + L"\\request_" + n + L".jsx";
    // Renamed into place, so that the engine never reads half a script.
    if (!WriteBytes(aside, script) ||
        !MoveFileExW(aside.c_str(), request.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        why = "cannot hand the script to the engine";
        Record(L"photoshop.log", "error: " + why);
        return false;
    }
    const std::wstring response = folder + L"\\response_" + n + L".txt";
    std::string answer;
    for (int waited = 0; !ReadBytes(response, answer); waited += 50) {
        if (waited >= 60000) {
            why = "the script engine did not answer within 60 s";
            Record(L"photoshop.log", "error: " + why);
            return false;
        }
        Sleep(50);
    }
    const size_t lineEnd = answer.find('\n');
    const std::string text = lineEnd == std::string::npos ? "" : answer.substr(lineEnd + 1);
    if (answer.compare(0, lineEnd, "ok") != 0) {
        why = text;
        Record(L"photoshop.log", "error: " + why);
        return false;
    }
    // The engine answers in UTF-8.
    if (!FromUtf8(text, value)) {
        why = "the script engine's answer is not UTF-8";
        Record(L"photoshop.log", "error: " + why);
        return false;
    }
    if (value == L"ERR_NO_DOC") {
        Record(L"photoshop.log", "ERR_NO_DOC");
    } else if (script.find("new File(\"") != std::string::npos) {
        Record(L"photoshop.log", "saved " + ToUtf8(value));
    } else {
        Record(L"photoshop.log", "ran");
    }
    return true;
}

// Runs a JSX file as DoJavaScriptFile does. False means the call raises, with `why`; `value`
// is the script's value otherwise.
bool RunJavaScriptFile(const std::wstring& jsxPath, std::wstring& value, std::string& why) {
    Record(L"automation.log",
           pluginCall == 0 ? "outside plug-in calls" : "in call " + std::to_string(pluginCall));
    std::string script;
    DWORD error = ERROR_SUCCESS;
    if (!standin::ReadBytesSharingReadOnly(jsxPath, script, error)) {
        why = "cannot read the JSX file";
        Record(L"photoshop.log", "error: " + why);
        return false;
    }
    RecordCopy(L"ran", L"jsx", script);
    if (Env(L"KX_STANDIN_JS_FAILS") == L"1") {
        why = "the script failed";
        Record(L"photoshop.log", "error: " + why);
        return false;
    }
    const std::wstring engine = Env(L"KX_STANDIN_SCRIPT_ENGINE");
    if (!engine.empty()) {
        return RunInScriptEngine(engine, script, value, why);
    }
    // Any other script runs without an effect that can be seen from here.
    const std::wstring text = ReadScriptText(script);
    const size_t file = text.find(L"new File(\"");
    if (file == std::wstring::npos) {
        Record(L"photoshop.log", "ran");
        return true;
    }
    std::wstring target;
    if (!ReadJsStringLiteral(text, file + 9, target)) {
        why = "syntax error";
        Record(L"photoshop.log", "error: " + why);
        return false;
    }
    if (Env(L"KX_STANDIN_DOCUMENT") != L"1") {
        Record(L"photoshop.log", "ERR_NO_DOC");
        value = L"ERR_NO_DOC";
        return true;
    }
    // Saving holds the host's thread, as a real save does: no other call is served meanwhile.
    const std::wstring saveMs = Env(L"KX_STANDIN_SAVE_MS");
    if (!saveMs.empty()) {
        Sleep(static_cast<DWORD>(std::wcstoul(saveMs.c_str(), nullptr, 10)));
    }
    if (!WriteBytes(target, MakePng())) {
        why = "cannot save " + ToUtf8(target);
        Record(L"photoshop.log", "error: " + why);
        return false;
    }
    Record(L"photoshop.log", "saved " + ToUtf8(target));
    value = target;
    return true;
}

// --- COM objects --------------------------------------------------------------------------------

constexpr DISPID kDoJavaScriptFile = 1;

// The arguments after the path, as DoJavaScriptFile received them (IDispatch hands them last
// first): "arguments=WHAT mode=WHAT", each "none" when the caller left it out.
std::string DescribeArguments(const DISPPARAMS& params) {
    const auto describe = [&params](UINT position) -> std::string {
        if (position >= params.cArgs) {
            return "none";
        }
        const VARIANT& value = params.rgvarg[params.cArgs - 1 - position];
        switch (value.vt) {
            case VT_EMPTY:
                return "empty";
            case VT_NULL:
                return "null";
            case VT_ERROR:
                return value.scode == DISP_E_PARAMNOTFOUND ? "missing" : "error";
            case VT_I2:
                return std::to_string(value.iVal);
            case VT_I4:
                return std::to_string(value.lVal);
            case VT_ARRAY | VT_VARIANT:
                return "array";
            default:
                return "vt" + std::to_string(value.vt);
        }
    };
    return "arguments=" + describe(1) + " mode=" + describe(2);
}

class Application : public IDispatch {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch)) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --references_;
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        HRESULT result = S_OK;
        for (UINT i = 0; i < count; ++i) {
            if (i == 0 && _wcsicmp(names[0], L"DoJavaScriptFile") == 0) {
                ids[0] = kDoJavaScriptFile;
            } else {
                ids[i] = DISPID_UNKNOWN;
                result = DISP_E_UNKNOWNNAME;
            }
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT*) override {
        if (id != kDoJavaScriptFile) {
            return DISP_E_MEMBERNOTFOUND;
        }
        if ((flags & DISPATCH_METHOD) == 0) {
            return DISP_E_MEMBERNOTFOUND;
        }
        // Its further arguments (script arguments, the execution mode) are optional.
        if (params == nullptr || params->cArgs < 1) {
            return DISP_E_BADPARAMCOUNT;
        }
        const VARIANT& path = params->rgvarg[params->cArgs - 1];
        if (path.vt != VT_BSTR || path.bstrVal == nullptr) {
            return DISP_E_TYPEMISMATCH;
        }
        Record(L"arguments.log", DescribeArguments(*params));
        std::wstring value;
        std::string why;
        if (!RunJavaScriptFile(std::wstring(path.bstrVal, SysStringLen(path.bstrVal)), value,
                               why)) {
            if (exception != nullptr) {
                *exception = EXCEPINFO{};
                exception->scode = E_FAIL;
                std::wstring text(why.size(), L'\0');
                const int length =
                    MultiByteToWideChar(CP_UTF8, 0, why.data(), static_cast<int>(why.size()),
                                        &text[0], static_cast<int>(text.size()));
                text.resize(static_cast<size_t>(length > 0 ? length : 0));
                exception->bstrDescription = SysAllocString(text.c_str());
                exception->bstrSource = SysAllocString(L"Photoshop");
            }
            return DISP_E_EXCEPTION;
        }
        if (result != nullptr) {
            VariantInit(result);
            result->vt = VT_BSTR;
            result->bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
        }
        return S_OK;
    }

  private:
    virtual ~Application() = default;
    long references_ = 1;
};

// Photoshop has one Application object, which every client gets and which lives as long as
// Photoshop runs. The host holds it and its class object with external locks, as Windows holds
// a registered class object, so that no client's last release takes their stubs down. Wine
// unregisters a stub's interfaces when it goes, waiting on the apartment's own thread for the
// calls on them to end; a call that arrived meanwhile waits for that same thread, and both
// wait for good. Seen about once in a thousand clients on a busy machine, for the Application
// object and, under CoCreateInstance's release of the class object, for that one.
Application* application = nullptr;

class ApplicationFactory : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the host; the count does not matter.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        if (application == nullptr) {
            *object = nullptr;
            return CO_E_SERVER_STOPPING;
        }
        return application->QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Busy from the moment the host serves until KX_STANDIN_BUSY_MS have passed, as a host is that
// runs the rest of an action or shows a dialog.
bool BusyForAWhile() {
    const std::wstring busyMs = Env(L"KX_STANDIN_BUSY_MS");
    return !busyMs.empty() &&
           GetTickCount64() - servingSince < std::wcstoull(busyMs.c_str(), nullptr, 10);
}

class BusyFilter : public IMessageFilter {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMessageFilter)) {
            *object = static_cast<IMessageFilter*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) override {
        // Wine takes no notice of SERVERCALL_RETRYLATER, so a busy host rejects outright.
        if (pluginCall != 0) {
            Record(L"photoshop.log", "rejected in call " + std::to_string(pluginCall));
            return SERVERCALL_REJECTED;
        }
        if (Env(L"KX_STANDIN_BUSY") == L"1" || BusyForAWhile()) {
            Record(L"photoshop.log", "rejected busy");
            return SERVERCALL_REJECTED;
        }
        return SERVERCALL_ISHANDLED;
    }
    DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK, DWORD, DWORD) override {
        return static_cast<DWORD>(-1);
    }
    DWORD STDMETHODCALLTYPE MessagePending(HTASK, DWORD, DWORD) override {
        return PENDINGMSG_WAITDEFPROCESS;
    }
};

ApplicationFactory factory;
BusyFilter filter;
std::vector<DWORD> registrations;

bool Answers(const std::wstring& id) {
    const std::wstring answering = Env(L"KX_STANDIN_PROGIDS");
    if (answering == L"*") {
        return true;
    }
    std::wstringstream list(answering);
    std::wstring item;
    while (std::getline(list, item, L',')) {
        if (item == id) {
            return true;
        }
    }
    return false;
}

std::string Hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(result));
    return text;
}

}  // namespace

bool RegisterAutomationNames(std::string& why) {
    size_t count = 0;
    const AutomationName* names = AutomationNames(count);
    for (size_t i = 0; i < count; ++i) {
        wchar_t clsid[64];
        if (StringFromGUID2(names[i].clsid(), clsid, 64) == 0) {
            why = "StringFromGUID2 failed";
            return false;
        }
        // Whatever a test that ended early left of its installed versions goes first: a
        // version's CurVer or its class's server would change which names the plug-in asks.
        const std::wstring classes = L"Software\\Classes\\";
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (classes + names[i].progId + L"\\CurVer").c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (classes + L"CLSID\\" + clsid).c_str());
        const std::wstring key =
            std::wstring(L"Software\\Classes\\") + names[i].progId + L"\\CLSID";
        HKEY opened = nullptr;
        LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                      nullptr, &opened, nullptr);
        if (status == ERROR_SUCCESS) {
            status = RegSetValueExW(opened, nullptr, 0, REG_SZ, reinterpret_cast<BYTE*>(clsid),
                                    static_cast<DWORD>((wcslen(clsid) + 1) * sizeof(wchar_t)));
            RegCloseKey(opened);
        }
        if (status != ERROR_SUCCESS) {
            why = "cannot write " + ToUtf8(key) + ": error " + std::to_string(status);
            return false;
        }
    }
    return true;
}

bool StartAutomation(std::string& why) {
    servingSince = GetTickCount64();
    IMessageFilter* previous = nullptr;
    HRESULT result = CoRegisterMessageFilter(&filter, &previous);
    if (FAILED(result)) {
        why = "CoRegisterMessageFilter " + Hex(result);
        return false;
    }
    application = new Application;
    result = CoLockObjectExternal(application, TRUE, FALSE);
    if (SUCCEEDED(result)) {
        result = CoLockObjectExternal(&factory, TRUE, FALSE);
    }
    if (FAILED(result)) {
        why = "CoLockObjectExternal " + Hex(result);
        StopAutomation();
        return false;
    }
    size_t count = 0;
    const AutomationName* names = AutomationNames(count);
    for (size_t i = 0; i < count; ++i) {
        if (!Answers(names[i].progId)) {
            continue;
        }
        DWORD cookie = 0;
        result = CoRegisterClassObject(names[i].clsid(), &factory, CLSCTX_LOCAL_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie);
        if (FAILED(result)) {
            why = "CoRegisterClassObject " + Hex(result);
            StopAutomation();
            return false;
        }
        registrations.push_back(cookie);
    }
    return true;
}

void StopAutomation() {
    for (DWORD cookie : registrations) {
        CoRevokeClassObject(cookie);
    }
    registrations.clear();
    CoDisconnectObject(&factory, 0);
    if (application != nullptr) {
        // Ends the lock with every client's hold, as Photoshop's end when it quits.
        CoDisconnectObject(application, 0);
        application->Release();
        application = nullptr;
    }
    CoRegisterMessageFilter(nullptr, nullptr);
}

void SetPluginCall(int call) {
    pluginCall = call;
}

}  // namespace standin
