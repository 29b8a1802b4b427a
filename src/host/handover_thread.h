// The start selector's hand-over has the host export its document through the host's own
// automation, and the host serves that automation on the very thread that calls the plug-in:
// a call into it waits in that thread's message queue. While the plug-in holds the thread, the
// host can neither answer nor paint, so the hand-over must run beside it. This module gives
// the hand-over a thread of its own that keeps the library loaded until it is done, and lets
// one hand-over at a time work in a bridge folder, whichever process it runs in: the folder's
// file names are fixed, and two that overlap would delete each other's scripts and images.
// The lock is one that every process of the user can take, elevated or not.
#pragma once

// Starts `handOver` on a thread of its own and returns at once. Where no thread can be had it
// runs on the caller's thread before this returns, so a hand-over is never skipped. Either way
// it first waits for any hand-over under way in the same bridge folder to end. Where a
// hand-over of this process waits for that folder already, nothing is started: that one does
// what this one would, once its turn comes. `handOver` must not throw.
void StartHandOverBesideHost(void (*handOver)()) noexcept;
