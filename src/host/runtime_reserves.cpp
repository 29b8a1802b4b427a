#include "runtime_reserves.h"

#include <windows.h>

#include <cstdlib>

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
// libstdc++ frees its emergency exception pool here; it exists for leak checkers, and is what
// an unload needs too.
void __freeres();
}  // namespace __gnu_cxx
#endif

namespace {

void ReleaseRuntimeReserves() {
#if defined(__GLIBCXX__)
    __gnu_cxx::__freeres();
#endif
}

}  // namespace

void ReleaseRuntimeReservesAtUnload() noexcept {
    // Constant-initialised, so loading runs no code for it; a library loaded anew starts at 0.
    static LONG registered = 0;
    if (InterlockedCompareExchange(&registered, 1, 0) == 0) {
        // In a library the runtime runs these at its unload, not at the process's end. Where
        // none can be registered the reserve is only lost, as it always was.
        if (std::atexit(ReleaseRuntimeReserves) != 0) {
            InterlockedExchange(&registered, 0);
        }
    }
}
