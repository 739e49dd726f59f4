#include "platform/shell/end_signals.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace app_lib::shell {

namespace {

constexpr int END_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The value the AppImage's runtime sends with the signals it passes on (packaging/runtime/run_app.c).
constexpr int FORWARDED_MARK = 0x514c5246;

// What the handler writes: one write of at most PIPE_BUF bytes never mixes with another.
struct Record {
    std::int32_t number;
    std::int32_t copy;
    std::int64_t at_ns; // CLOCK_MONOTONIC, the clock of std::chrono::steady_clock
};

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_loop_takes{false};

bool is_copy(const siginfo_t* info) {
    return info != nullptr && info->si_code == SI_QUEUE && info->si_value.sival_int == FORWARDED_MARK &&
           info->si_pid == getppid();
}

extern "C" void on_end_signal(int signal, siginfo_t* info, void*) {
    if (!g_loop_takes.load()) {
        _exit(0);
    }
    const int saved = errno;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const Record record{signal, is_copy(info) ? 1 : 0,
                        static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec};
    // A full pipe already holds more signals than the close counts.
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &record, sizeof record);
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
        action.sa_sigaction = on_end_signal;
        action.sa_flags = SA_RESTART | SA_SIGINFO;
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

std::vector<EndSignal> take_arrived_end_signals() {
    std::vector<EndSignal> signals;
    Record records[16];
    for (;;) {
        // Every write is one whole record, and a read of whole records never splits one.
        const ssize_t got = read(g_pipe[0], records, sizeof records);
        if (got <= 0) {
            break;
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(Record); ++i) {
            const auto since_boot = std::chrono::nanoseconds(records[i].at_ns);
            signals.push_back(
                {records[i].number, records[i].copy != 0,
                 std::chrono::steady_clock::time_point(
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(since_boot))});
        }
    }
    return signals;
}

bool EndSignalCopies::counts(const EndSignal& signal) {
    // Signals too far in the past to be paired with this one or any later one.
    std::erase_if(m_unpaired, [&](const EndSignal& earlier) { return signal.at - earlier.at > COPY_WINDOW; });
    const auto other_half = std::find_if(m_unpaired.begin(), m_unpaired.end(), [&](const EndSignal& earlier) {
        const auto apart = signal.at > earlier.at ? signal.at - earlier.at : earlier.at - signal.at;
        return earlier.number == signal.number && earlier.copy != signal.copy && apart <= COPY_WINDOW;
    });
    if (other_half != m_unpaired.end()) {
        m_unpaired.erase(other_half);
        return false;
    }
    m_unpaired.push_back(signal);
    return true;
}

std::vector<int> take_end_signals() {
    static EndSignalCopies copies;
    std::vector<int> signals;
    for (const EndSignal& signal : take_arrived_end_signals()) {
        if (copies.counts(signal)) {
            signals.push_back(signal.number);
        }
    }
    return signals;
}

} // namespace app_lib::shell
