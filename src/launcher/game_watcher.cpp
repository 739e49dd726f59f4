/*
 * Awaits the end of a started game and reports it. wait_for_exit opens a pidfd for the child and
 * awaits its readability on the runtime, then reaps with a waitpid that returns at once. If
 * pidfd_open or the wait fails, it hands over to poll_for_exit, which tries a non-blocking waitpid
 * every EXIT_POLL_INTERVAL. game_watcher clears the shared running flag only after the wait ends,
 * then logs describe_outcome and emits GameExited with exit_code.
 */
#include "launcher/game_watcher.hpp"

#include "errors/launcher_error.hpp"
#include "platform/bridge/events.hpp"
#include "platform/log/log.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <fmt/format.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace app_lib::launcher {

namespace {
constexpr std::string_view LOG_TARGET = "app_lib::launcher";

// Retries a waitpid that a signal interrupted; any other failure, such as ECHILD for a child
// already reaped, answers its errno.
WaitOutcome reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
    return status;
}

} // namespace

runtime::Task<WaitOutcome> poll_for_exit(pid_t pid) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (true) {
        int status = 0;
        // With WNOHANG a running child gives 0, so the loop sleeps on the timer instead of
        // blocking a runtime worker.
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            co_return status;
        }
        // EINTR, like a result of 0, falls through to the next tick.
        if (ended < 0 && errno != EINTR) {
            co_return std::unexpected(errno);
        }
        timer.expires_after(EXIT_POLL_INTERVAL);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

runtime::Task<WaitOutcome> wait_for_exit(pid_t pid) {
    // A negative result means no pidfd could be had, so polling is the only way left.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        co_return co_await poll_for_exit(pid);
    }
    // The pidfd becomes readable when the process ends; the reap that follows does not block.
    asio::posix::stream_descriptor descriptor(co_await asio::this_coro::executor, fd);
    asio::error_code ec;
    co_await descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
    // On an error the pidfd says nothing about the child, so polling takes over; the
    // stream_descriptor still closes the fd when it leaves scope.
    if (ec) {
        co_return co_await poll_for_exit(pid);
    }
    co_return reap(pid);
}

std::string describe_outcome(const WaitOutcome& outcome) {
    if (outcome) {
        return fmt::format("Ok(ExitStatus(unix_wait_status({})))", *outcome);
    }
    return fmt::format("Err({})", errors::os_error_text(outcome.error()));
}

std::optional<int> exit_code(const WaitOutcome& outcome) {
    // Low seven bits zero: the process exited rather than being ended by a signal.
    if (outcome && (*outcome & 0x7f) == 0) {
        // Worked case: status 256 has low bits 0 and (256 >> 8) & 0xff = 1, so the code is 1; a
        // SIGKILL gives status 9, low bits nonzero, so no code.
        return (*outcome >> 8) & 0xff;
    }
    return std::nullopt;
}

runtime::Task<void> game_watcher(pid_t pid, bridge::Emitter& emitter,
                                 std::shared_ptr<std::atomic<bool>> game_running) {
    const WaitOutcome outcome = co_await wait_for_exit(pid);
    // Cleared before game-exited is emitted, so a page that relaunches on that event is not
    // refused as already running.
    game_running->store(false);
    log::info(LOG_TARGET, "Jeu termine: {}", describe_outcome(outcome));
    bridge::emit(emitter, bridge::events::GameExited{exit_code(outcome)});
}

} // namespace app_lib::launcher
