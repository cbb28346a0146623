// Ctrl-C and SIGTERM handling for a run. The handlers only record the signal
// and wake sleepers; loops notice it through `interrupted()` and unwind
// normally, so destructors stop the node and remove the scratch directory.
#pragma once

#include <chrono>

namespace kestrova {

// Installs the SIGINT and SIGTERM handlers and ignores SIGPIPE. Every signal is
// handled alike: later ones change nothing, so they cannot cut the clean-up
// short, and the first one names the exit status.
// Call once from the main thread before any other thread starts.
void install_interrupt_handlers();

// The signal that interrupted the run, or 0.
int interrupted();

// Sleeps for `duration` unless an interrupt arrives first (or already has).
// Returns false when interrupted. Safe from any thread.
bool pause_for(std::chrono::nanoseconds duration);

// Registers the one function run (on a helper thread) when an interrupt
// arrives, e.g. to cancel a remote call in flight. Replaces any earlier one.
using InterruptCallback = void (*)();
void on_interrupt(InterruptCallback callback);

}  // namespace kestrova
