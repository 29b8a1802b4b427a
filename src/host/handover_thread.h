// The start selector's hand-over has the host export its document through the host's own
// automation, and the host serves that automation on the very thread that calls the plug-in:
// a call into it waits in that thread's message queue. While the plug-in holds the thread, the
// host can neither answer nor paint, so the hand-over must run beside it. This module gives
// the hand-over a thread of its own that keeps the library loaded until it is done, and lets
// at most one hand-over of this process wait for each bridge folder while another works there
// (handover_lock.h: one at a time, whichever process it runs in).
#pragma once

// Starts `handOver` on a thread of its own and returns at once; the thread first waits for any
// hand-over under way in the same bridge folder to end. Where no thread can be had, the cause
// is traced and nothing is handed over: on the caller's thread the export could only wait out
// its bound. Where a hand-over of this process waits for that folder already, nothing is
// started: that one does what this one would, once its turn comes. `handOver` must not throw.
void StartHandOverBesideHost(void (*handOver)()) noexcept;
