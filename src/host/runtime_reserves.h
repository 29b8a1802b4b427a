// The host frees the library after every filter run and loads it again for the next. The C++
// runtime linked into it sets memory aside when the library loads (the reserve it throws
// exceptions from when memory is exhausted) and would never give it back: 73 KiB lost to the
// host's process at every run. This gives it back when the library is unloaded.
#pragma once

// Arranges, once per load of the library, for the runtime's reserves to be released at its
// unload. Safe to call on every call of the entry point.
void ReleaseRuntimeReservesAtUnload() noexcept;
