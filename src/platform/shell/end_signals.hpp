#pragma once

// SIGTERM (a log-out, kill), SIGINT and SIGHUP, caught from the first moments of the process. Until the
// main loop takes them over, one ends the process at once with status 0: nothing can need saving yet.
// Afterwards each is written, as its number, to a pipe the main loop watches.

#include <vector>

namespace app_lib::shell {

// Installs the handlers, then lets through these signals if they were blocked (a signal held back
// meanwhile arrives at once); call as early as possible (again later is harmless).
void catch_end_signals();

// The descriptor that becomes readable when a signal has arrived for the main loop.
int end_signal_fd();

// From now on a signal is handed to the main loop instead of ending the process.
void hand_end_signals_to_loop();

// The signals that arrived since the last call, in order.
std::vector<int> take_end_signals();

} // namespace app_lib::shell
