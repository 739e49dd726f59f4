#include "platform/shell/end_signals.hpp"

#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <ostream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using app_lib::shell::catch_end_signals;
using app_lib::shell::end_signal_fd;
using app_lib::shell::EndSignalCopies;
using app_lib::shell::hand_end_signals_to_loop;
using app_lib::shell::take_arrived_end_signals;
using app_lib::shell::take_end_signals;
using namespace std::chrono_literals;

class EndSignal : public testing::TestWithParam<int> {};

// Before the main loop exists there is nothing to save: the process ends at once, with 0, not by the signal.
TEST_P(EndSignal, EndsWithZeroBeforeTheLoopTakesOver) {
    EXPECT_EXIT(
        {
            catch_end_signals();
            raise(GetParam());
            _exit(3);
        },
        testing::ExitedWithCode(0), "");
}

// The starter blocks them across exec: one that came while the loader worked arrives once they are caught.
TEST_P(EndSignal, HeldBackByTheStarterEndsWithZeroOnceCaught) {
    EXPECT_EXIT(
        {
            sigset_t held;
            sigemptyset(&held);
            sigaddset(&held, GetParam());
            sigprocmask(SIG_BLOCK, &held, nullptr);
            raise(GetParam());
            catch_end_signals();
            _exit(3);
        },
        testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(EndSignals, EndSignal, testing::Values(SIGTERM, SIGINT, SIGHUP));

// Nothing stays blocked for the threads and children that come later. Answers 7 when so.
[[noreturn]] void catch_with_all_three_blocked() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&held, signal);
    }
    sigprocmask(SIG_BLOCK, &held, nullptr);
    catch_end_signals();
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    const bool clear =
        sigismember(&now, SIGTERM) == 0 && sigismember(&now, SIGINT) == 0 && sigismember(&now, SIGHUP) == 0;
    _exit(clear ? 7 : 1);
}

TEST(EndSignals, AreNoLongerBlockedOnceCaught) {
    EXPECT_EXIT(catch_with_all_three_blocked(), testing::ExitedWithCode(7), "");
}

// Afterwards each signal only wakes the loop; it hears all of them, in order, once. Answers 7 when so.
[[noreturn]] void hand_four_signals_to_the_loop() {
    catch_end_signals();
    hand_end_signals_to_loop();
    const std::vector<int> sent{SIGTERM, SIGHUP, SIGTERM, SIGINT};
    for (int signal : sent) {
        raise(signal);
    }
    pollfd ready{end_signal_fd(), POLLIN, 0};
    const bool woke = poll(&ready, 1, 0) == 1;
    const std::vector<int> first = take_end_signals();
    const std::vector<int> second = take_end_signals();
    _exit(woke && first == sent && second.empty() ? 7 : 1);
}

TEST(EndSignals, AreHandedToTheLoopInOrder) {
    EXPECT_EXIT(hand_four_signals_to_the_loop(), testing::ExitedWithCode(7), "");
}

// The same value as the AppImage's runtime sends with the signals it passes on.
constexpr int FORWARDED_MARK = 0x514c5246;

// Waits until the loop's descriptor is readable, then answers what arrived.
std::vector<app_lib::shell::EndSignal> arrived() {
    pollfd ready{end_signal_fd(), POLLIN, 0};
    if (poll(&ready, 1, 10'000) != 1) {
        return {};
    }
    return take_arrived_end_signals();
}

// A parent sends a signal, its runtime's copy (marked, as sigqueue sends it), and a marked signal
// that the child sends itself: only the parent's marked one is a copy. Answers 7 when so.
[[noreturn]] void tell_copies_from_direct_signals() {
    int ready[2];
    int next[2];
    if (pipe(ready) != 0 || pipe(next) != 0) {
        _exit(1);
    }
    const pid_t child = fork();
    if (child == 0) {
        catch_end_signals();
        hand_end_signals_to_loop();
        std::vector<app_lib::shell::EndSignal> seen;
        char go = 0;
        for (int step = 0; step < 3; ++step) {
            if (write(ready[1], "r", 1) != 1 || read(next[0], &go, 1) != 1) {
                _exit(1);
            }
            if (step == 2) {
                sigqueue(getpid(), SIGTERM, sigval{.sival_int = FORWARDED_MARK});
            }
            const std::vector<app_lib::shell::EndSignal> one = arrived();
            seen.insert(seen.end(), one.begin(), one.end());
        }
        const bool right = seen.size() == 3 && seen[0].number == SIGTERM && !seen[0].copy &&
                           seen[1].number == SIGTERM && seen[1].copy && seen[2].number == SIGTERM &&
                           !seen[2].copy && seen[0].at <= seen[1].at && seen[1].at <= seen[2].at;
        _exit(right ? 7 : 1);
    }
    char r = 0;
    for (int step = 0; step < 3; ++step) {
        if (read(ready[0], &r, 1) != 1) {
            _exit(1);
        }
        if (step == 0) {
            kill(child, SIGTERM);
        } else if (step == 1) {
            sigqueue(child, SIGTERM, sigval{.sival_int = FORWARDED_MARK});
        }
        if (write(next[1], "g", 1) != 1) {
            _exit(1);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

TEST(EndSignals, TellTheRuntimesCopyFromASignalSentDirectly) {
    EXPECT_EXIT(tell_copies_from_direct_signals(), testing::ExitedWithCode(7), "");
}

// Signals as they arrive, `ms` after the first: number, copy or direct.
struct Arrival {
    int number;
    bool copy;
    int ms;
};

struct CopiesCase {
    std::string name;
    std::vector<Arrival> arrivals;
    std::vector<int> counted;
};

void PrintTo(const CopiesCase& row, std::ostream* out) {
    *out << row.name;
}

class Copies : public testing::TestWithParam<CopiesCase> {};

TEST_P(Copies, CountEachSignalOnce) {
    EndSignalCopies copies;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    std::vector<int> counted;
    for (const Arrival& a : GetParam().arrivals) {
        if (copies.counts({a.number, a.copy, start + std::chrono::milliseconds(a.ms)})) {
            counted.push_back(a.number);
        }
    }
    EXPECT_EQ(counted, GetParam().counted);
}

constexpr bool D = false; // sent to the launcher directly
constexpr bool C = true;  // the runtime's copy

INSTANTIATE_TEST_SUITE_P(
    EndSignals, Copies,
    testing::Values(
        CopiesCase{"direct_then_copy", {{SIGTERM, D, 0}, {SIGTERM, C, 1}}, {SIGTERM}},
        CopiesCase{"copy_then_direct", {{SIGTERM, C, 0}, {SIGTERM, D, 1}}, {SIGTERM}},
        CopiesCase{"copy_alone", {{SIGTERM, C, 0}}, {SIGTERM}},
        CopiesCase{"runtime_signalled_twice", {{SIGTERM, C, 0}, {SIGTERM, C, 5}}, {SIGTERM, SIGTERM}},
        CopiesCase{"launcher_signalled_twice", {{SIGTERM, D, 0}, {SIGTERM, D, 5}}, {SIGTERM, SIGTERM}},
        CopiesCase{"two_presses_of_ctrl_c_to_the_group",
                   {{SIGINT, D, 0}, {SIGINT, C, 1}, {SIGINT, D, 150}, {SIGINT, C, 151}},
                   {SIGINT, SIGINT}},
        CopiesCase{"two_presses_whose_copies_come_after_both",
                   {{SIGINT, D, 0}, {SIGINT, D, 5}, {SIGINT, C, 6}, {SIGINT, C, 7}},
                   {SIGINT, SIGINT}},
        CopiesCase{"log_out_term_and_hup_to_both",
                   {{SIGTERM, D, 0}, {SIGTERM, C, 1}, {SIGHUP, D, 5}, {SIGHUP, C, 6}},
                   {SIGTERM, SIGHUP}},
        CopiesCase{"log_out_copies_late",
                   {{SIGTERM, D, 0}, {SIGHUP, D, 5}, {SIGTERM, C, 40}, {SIGHUP, C, 41}},
                   {SIGTERM, SIGHUP}},
        CopiesCase{"a_third_signal_insists",
                   {{SIGTERM, D, 0}, {SIGTERM, C, 1}, {SIGHUP, D, 5}, {SIGHUP, C, 6}, {SIGTERM, D, 100}},
                   {SIGTERM, SIGHUP, SIGTERM}},
        CopiesCase{"a_copy_long_after_its_signal_is_another",
                   {{SIGTERM, D, 0}, {SIGTERM, C, 501}},
                   {SIGTERM, SIGTERM}},
        CopiesCase{"a_copy_at_the_edge_of_the_window", {{SIGTERM, D, 0}, {SIGTERM, C, 500}}, {SIGTERM}}),
    [](const testing::TestParamInfo<CopiesCase>& row) { return row.param.name; });

} // namespace
