// The library's only entry point. The host calls it once per step of a filter run.

#include <cstdint>
#include <exception>
#include <string>

#include "../locations/locations.h"
#include "../trace/trace.h"
#include "filter_record.h"

namespace {

// The host must never see an exception. The plug-in's failures are trace lines, not result
// codes, so a contained exception is traced where tracing still works and the call goes on
// to answer its selector as usual.
void TraceContainedException(const char* what) {
    try {
        WriteTrace(std::string("PluginMain exception=") + what);
    } catch (...) {
        // Tracing is what failed (memory, or an unconvertible bridge folder); nothing is left
        // to report to.
    }
}

template <typename Step>
void RunContained(Step step) {
    try {
        step();
    } catch (const std::exception& e) {
        TraceContainedException(e.what());
    } catch (...) {
        TraceContainedException("unknown");
    }
}

void RunStartHandOver() {
    // The document's hand-over to the companion application is not in place yet; the start
    // selector only empties the filter areas.
}

void EmptyRect(FilterRect& rect) {
    rect.top = 0;
    rect.left = 0;
    rect.bottom = 0;
    rect.right = 0;
}

}  // namespace

extern "C" void PluginMain(std::int16_t selector, FilterRecord* record, std::intptr_t* data,
                           std::int16_t* result) {
    (void)data;  // The per-plug-in data slot is the host's; it is never read or written.
    if (result == nullptr) {
        return;
    }
    *result = noErr;

    RunContained([selector] {
        WriteTrace("PluginMain selector=" + std::to_string(selector) +
                   " HOME=" + GetHomeDirectory());
    });

    if (selector == filterSelectorAbout) {
        return;
    }
    if (record == nullptr) {
        *result = filterBadParameters;
        return;
    }

    switch (selector) {
        case filterSelectorPrepare:
            record->bufferSpace = 0;
            break;
        case filterSelectorStart:
            RunContained(RunStartHandOver);
            // Empty areas whatever the hand-over did, so the host filters nothing.
            [[fallthrough]];
        case filterSelectorContinue:
            EmptyRect(record->inRect);
            EmptyRect(record->outRect);
            EmptyRect(record->maskRect);
            break;
        default:
            break;
    }
}
