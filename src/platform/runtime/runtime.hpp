#pragma once

// The asynchronous runtime: a worker pool for coroutines, a pool for blocking calls, timers and a
// counting semaphore. Everything is created on first use and never shut down.

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace app_lib::runtime {

template <class T> using Task = asio::awaitable<T>;

// The GCC 12 co_await rule (the one place it is explained; code that follows it says "GCC 12 rule"):
// GCC 12 destroys an owning temporary of a co_await expression twice (a std::function, a string, a
// lambda holding either, an argument built in the call), and mis-destroys a co_await result inside a
// conditional expression. So anything owning that an awaited call needs is first a named local and is
// moved in, and a co_await never stands inside ?:.

// One worker per available processor.
asio::thread_pool& workers();
// File-system calls, curl transfers, hashing: anything that blocks a thread.
asio::thread_pool& blocking_pool();

// Starts a task on the workers; nobody awaits it.
void spawn(Task<void> task);

[[noreturn]] void abort_on_exception(const char* where) noexcept;

// Runs `fn` on the blocking pool and resumes the awaiting coroutine on its own executor with the result.
// `fn` must not throw: errors travel as values (an escaping exception is a broken invariant).
template <class F> auto blocking(F fn) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        // The initiation is a named local (GCC 12 rule, above).
        auto initiation = [fn = std::move(fn)](auto handler) mutable {
            asio::post(blocking_pool(), [fn = std::move(fn), handler = std::move(handler)]() mutable {
                try {
                    fn();
                } catch (...) {
                    abort_on_exception("blocking task");
                }
                auto ex = asio::get_associated_executor(handler);
                asio::dispatch(ex, std::move(handler));
            });
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                             asio::use_awaitable);
    } else {
        auto initiation = [fn = std::move(fn)](auto handler) mutable {
            asio::post(blocking_pool(), [fn = std::move(fn), handler = std::move(handler)]() mutable {
                auto ex = asio::get_associated_executor(handler);
                try {
                    asio::dispatch(ex, [handler = std::move(handler), value = fn()]() mutable {
                        std::move(handler)(std::move(value));
                    });
                } catch (...) {
                    abort_on_exception("blocking task");
                }
            });
        };
        co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(R)>(std::move(initiation),
                                                                                        asio::use_awaitable);
    }
}

// Suspends the calling task. Tests replace the wait with `SleepOverride` so nothing waits real time.
Task<void> sleep_for(std::chrono::milliseconds duration);

// While alive, every sleep_for of at least `shortest` returns at once after passing its duration to the
// callback; shorter sleeps (a reporter's tick) still wait.
class SleepOverride {
  public:
    explicit SleepOverride(std::function<void(std::chrono::milliseconds)> on_sleep,
                           std::chrono::milliseconds shortest = std::chrono::milliseconds(0));
    ~SleepOverride();
    SleepOverride(const SleepOverride&) = delete;
    SleepOverride& operator=(const SleepOverride&) = delete;
};

// Runs a task on the workers and blocks the calling thread until it ends (tools and tests only).
template <class T> T block_on(Task<T> task) {
    auto future = asio::co_spawn(workers(), std::move(task), asio::use_future);
    return future.get();
}

} // namespace app_lib::runtime
