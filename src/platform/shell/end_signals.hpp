#pragma once

// SIGTERM (a log-out, kill), SIGINT and SIGHUP, caught from the first moments of the process. Until the
// main loop takes them over, one ends the process at once with status 0: nothing can need saving yet.
// Afterwards each is recorded on a pipe the main loop watches.

#include <chrono>
#include <vector>

namespace app_lib::shell {

// Installs the handlers, then lets through these signals if they were blocked (a signal held back
// meanwhile arrives at once); call as early as possible (again later is harmless).
void catch_end_signals();

// The descriptor that becomes readable when a signal has arrived for the main loop.
int end_signal_fd();

// From now on a signal is handed to the main loop instead of ending the process.
void hand_end_signals_to_loop();

// One end signal as it arrived. A copy is one the AppImage's runtime, the launcher's parent, passed on
// after receiving it itself (packaging/runtime/run_app.c marks it).
struct EndSignal {
    int number = 0;
    bool copy = false;
    std::chrono::steady_clock::time_point at;
};

// The signals that arrived since the last call, in order, each once, as they came.
std::vector<EndSignal> take_arrived_end_signals();

// A signal sent to the runtime and to the launcher (a log-out signals every process of the session, a
// shell every process of a group) arrives twice: directly and as the runtime's copy. Each direct signal
// absorbs at most one copy of the same number that came within COPY_WINDOW of it, and each copy at most
// one such direct signal; a copy with no direct signal beside it is a signal of its own (someone
// signalled only the runtime).
class EndSignalCopies {
  public:
    static constexpr std::chrono::milliseconds COPY_WINDOW{500};

    // Whether `signal` counts: false when it is the other half of one that counted already.
    bool counts(const EndSignal& signal);

  private:
    std::vector<EndSignal> m_unpaired;
};

// The signals that count (see EndSignalCopies) among those that arrived since the last call, in order.
std::vector<int> take_end_signals();

} // namespace app_lib::shell
