// The little the plug-in reads from the registry: the class registrations of the host it runs
// in, and where an installer registered the companion application for the shell. Reading
// only; nothing here writes or caches anything.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class RegistryRoot {
    kClassesRoot,   // HKEY_CLASSES_ROOT
    kCurrentUser,   // HKEY_CURRENT_USER
    kLocalMachine,  // HKEY_LOCAL_MACHINE, in the view of the plug-in's own architecture
};

// The default value of {root}\{subkey}. A REG_EXPAND_SZ value comes with its variables
// expanded. Nothing when the key or the value is missing, is not text, or cannot be read.
std::optional<std::wstring> ReadDefaultValue(RegistryRoot root, const std::wstring& subkey);

// The default value of HKEY_CLASSES_ROOT\{subkey}, the view COM itself reads (the machine's
// classes merged with the user's). A REG_EXPAND_SZ value comes with its variables expanded.
// Nothing when the key or the value is missing, is not text, or cannot be read.
std::optional<std::wstring> ReadClassesRootDefault(const std::wstring& subkey);

// The names of the keys directly under HKEY_CLASSES_ROOT, or nothing when they cannot all be
// listed.
std::optional<std::vector<std::wstring>> ListClassesRootKeys();
