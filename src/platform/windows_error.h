// Windows error codes as C++ exceptions, worded by Windows itself. The C++ runtimes word
// std::system_category differently: MinGW's libstdc++ asks FormatMessage, while libc++, with
// which the ARM64 library is built, knows only the C library's errno texts and calls every other
// code "unspecified system_category error", which would leave the trace without the reason.
#pragma once

#include <string>
#include <system_error>

// The category of Win32 error codes (GetLastError's), each message Windows' own text for the
// code without its closing line break and full stop, as MinGW's libstdc++ gives it.
const std::error_category& WindowsErrorCategory();

// Throws std::system_error for the Win32 error code, in WindowsErrorCategory.
[[noreturn]] void ThrowWindowsError(unsigned long error, const std::string& what);
