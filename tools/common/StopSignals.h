#pragma once
// Ctrl-C, SIGTERM and a closed terminal (SIGHUP) for programs that must stop a
// measurement system in order before they end: no handler runs at an arbitrary
// point of a stream thread; the program takes the signals when it is ready for
// them (sigtimedwait, signalfd). Every program of the project ends on the same
// set, so that a script or a service manager stops them all alike.
#include <csignal>

namespace stop_signals {

// SIGINT, SIGTERM and SIGHUP, not blocked; SIGHUP only when the program was
// not started with it ignored.
sigset_t stopSet();

// Blocks the stop set in the calling thread and returns it. Call it first
// thing in main(), before any thread starts: every thread started later
// inherits the blocked mask, so none of them is interrupted.
sigset_t blockInEveryThread();

}  // namespace stop_signals
