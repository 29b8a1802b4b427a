#include "name_compare.h"

#include <windows.h>

#include <climits>
#include <cstddef>
#include <string>

bool SameNameIgnoringCase(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) {
    // CompareStringOrdinal counts in int; no name Windows keeps comes near that length.
    if (aLength > static_cast<size_t>(INT_MAX) || bLength > static_cast<size_t>(INT_MAX)) {
        return false;
    }
    return CompareStringOrdinal(a, static_cast<int>(aLength), b, static_cast<int>(bLength), TRUE) ==
           CSTR_EQUAL;
}

bool SameNameIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return SameNameIgnoringCase(a.data(), a.size(), b.data(), b.size());
}
