// The little the plug-in reads from the registry: the class registrations of the host it runs
// in. Reading only; nothing here writes or caches anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The default value of HKEY_CLASSES_ROOT\{subkey}, the view COM itself reads (the machine's
// classes merged with the user's). A REG_EXPAND_SZ value comes with its variables expanded.
// Nothing when the key or the value is missing, is not text, or cannot be read.
std::optional<std::wstring> ReadClassesRootDefault(const std::wstring& subkey);

// The names of the keys directly under HKEY_CLASSES_ROOT, or nothing when they cannot all be
// listed.
std::optional<std::vector<std::wstring>> ListClassesRootKeys();
