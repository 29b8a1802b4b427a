// Windows compares the names of files, registry keys, ProgIDs and environment variables
// ordinally, ignoring case by its own upper-case table: not by any language's rules, so the
// same two names are equal or not on every machine, whatever its locale.
#pragma once

#include <cstddef>
#include <string>

// Whether the two names are the same name to Windows.
bool SameNameIgnoringCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength);
bool SameNameIgnoringCase(const std::wstring& a, const std::wstring& b);
