#include "platform/shell/end_signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace app_lib::shell {

namespace {

constexpr int END_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_loop_takes{false};

extern "C" void on_end_signal(int signal) {
    if (!g_loop_takes.load()) {
        _exit(0);
    }
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    // A full pipe already holds more signals than the close counts.
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &number, 1);
    errno = saved;
}

} // namespace

void catch_end_signals() {
    sigset_t ends;
    sigemptyset(&ends);
    for (int signal : END_SIGNALS) {
        sigaddset(&ends, signal);
    }
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = on_end_signal;
        action.sa_flags = SA_RESTART;
        action.sa_mask = ends;
        for (int signal : END_SIGNALS) {
            sigaction(signal, &action, nullptr);
        }
    }
    // The starter holds these back while the loader works; one that came meanwhile arrives now. Every
    // thread and child after this point starts with them let through.
    sigprocmask(SIG_UNBLOCK, &ends, nullptr);
}

int end_signal_fd() {
    return g_pipe[0];
}

void hand_end_signals_to_loop() {
    g_loop_takes = true;
}

std::vector<int> take_end_signals() {
    std::vector<int> signals;
    unsigned char buffer[64];
    for (;;) {
        const ssize_t got = read(g_pipe[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        signals.insert(signals.end(), buffer, buffer + got);
    }
    return signals;
}

} // namespace app_lib::shell
