#include "platform/shell/end_signals.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace {

using app_lib::shell::catch_end_signals;
using app_lib::shell::end_signal_fd;
using app_lib::shell::hand_end_signals_to_loop;
using app_lib::shell::take_end_signals;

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

} // namespace
