// Two spellings of one path can differ by short (8.3) names as well as by case; their long
// forms differ by case alone.
#pragma once

#include <string>

// The long form of the path when it names something that exists; the path itself otherwise.
std::wstring LongPathOf(const std::wstring& path);
