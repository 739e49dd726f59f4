#include "launcher/game_watcher.hpp"

#include "errors/launcher_error.hpp"
#include "platform/log/log.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/redirect_error.hpp>
#include <cerrno>
#include <fmt/format.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace app_lib::launcher {

namespace {
constexpr std::string_view LOG_TARGET = "app_lib::launcher";

WaitOutcome reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
    return status;
}

// Without pidfds (old kernels, strict sandboxes) a thread of its own waits, so neither the workers nor
// the blocking pool lose a thread for the length of a game.
runtime::Task<WaitOutcome> wait_on_own_thread(pid_t pid) {
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(WaitOutcome)>(
        [pid](auto handler) {
            std::thread([pid, handler = std::move(handler)]() mutable {
                WaitOutcome outcome = reap(pid);
                auto ex = asio::get_associated_executor(handler);
                asio::dispatch(
                    ex, [handler = std::move(handler), outcome]() mutable { std::move(handler)(outcome); });
            }).detach();
        },
        asio::use_awaitable);
}

} // namespace

runtime::Task<WaitOutcome> wait_for_exit(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        co_return co_await wait_on_own_thread(pid);
    }
    // The pidfd becomes readable when the process ends; the reap that follows does not block.
    asio::posix::stream_descriptor descriptor(co_await asio::this_coro::executor, fd);
    asio::error_code ec;
    co_await descriptor.async_wait(asio::posix::stream_descriptor::wait_read,
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        co_return co_await wait_on_own_thread(pid);
    }
    co_return reap(pid);
}

std::string describe_outcome(const WaitOutcome& outcome) {
    if (outcome) {
        return fmt::format("Ok(ExitStatus(unix_wait_status({})))", *outcome);
    }
    return fmt::format("Err({})", errors::os_error_text(outcome.error()));
}

std::string exit_payload(const WaitOutcome& outcome) {
    // Low seven bits zero: the process exited rather than being ended by a signal.
    if (outcome && (*outcome & 0x7f) == 0) {
        return std::to_string((*outcome >> 8) & 0xff);
    }
    return "null";
}

runtime::Task<void> game_watcher(pid_t pid, bridge::Emitter& emitter,
                                 std::shared_ptr<std::atomic<bool>> game_running) {
    const WaitOutcome outcome = co_await wait_for_exit(pid);
    game_running->store(false);
    log::info(LOG_TARGET, "Jeu termine: {}", describe_outcome(outcome));
    emitter.emit("game-exited", exit_payload(outcome));
}

} // namespace app_lib::launcher
