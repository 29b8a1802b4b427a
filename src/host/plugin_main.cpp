// The library's only entry point. The host calls it once per step of a filter run.

#include <cstdint>
#include <exception>
#include <string>

#include "../bridge/bridge.h"
#include "../launch/launch.h"
#include "../locations/locations.h"
#include "../trace/trace.h"
#include "filter_record.h"
#include "handover_thread.h"
#include "runtime_reserves.h"

namespace {

// The host must never see an exception. The plug-in's failures are trace lines, not result
// codes, so a contained exception is traced where tracing still works and the call goes on
// to answer its selector as usual.
void TraceContainedException(const char* what) {
    try {
        // System messages end in a line break, which would split the trace line.
        std::string text(what);
        for (char& c : text) {
            if (c == '\r' || c == '\n') {
                c = ' ';
            }
        }
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        WriteTrace("PluginMain exception=" + text);
    } catch (...) {
        // Memory ran out while the text was built; nothing is left to report to.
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

// Each step is contained on its own: the companion is started whatever became of the export,
// and always after the launch context was written.
void HandOver() noexcept {
    RunContained(PreparePhotoshopBridgeContext);
    RunContained(LaunchKXTolvaneApp);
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
    ReleaseRuntimeReservesAtUnload();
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
            // Hands the active document to the companion application. The export asks the
            // host to run a script, which it can only do once this call has given its thread
            // back, so the hand-over goes on beside it and the call returns at once.
            StartHandOverBesideHost(HandOver);
            // Empty areas whatever the hand-over does, so the host filters nothing.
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
