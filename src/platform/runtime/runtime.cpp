#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#include <asio/steady_timer.hpp>

namespace app_lib::runtime {

namespace {
// Enough for 12 transfers, 8 verifications and the odd file call at once without queueing.
constexpr std::size_t BLOCKING_THREADS = 64;

std::mutex g_sleep_mutex;
std::function<void(std::chrono::milliseconds)> g_sleep_override;
std::chrono::milliseconds g_sleep_override_from{0};
} // namespace

asio::thread_pool& workers() {
    static asio::thread_pool pool(std::max(1U, std::thread::hardware_concurrency()));
    return pool;
}

asio::thread_pool& blocking_pool() {
    static asio::thread_pool pool(BLOCKING_THREADS);
    return pool;
}

void abort_on_exception(const char* where) noexcept {
    try {
        std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fatal: exception escaped %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "fatal: exception escaped %s\n", where);
    }
    std::abort();
}

void spawn(Task<void> task) {
    asio::co_spawn(workers(), std::move(task), [](std::exception_ptr err) {
        if (err) {
            try {
                std::rethrow_exception(err);
            } catch (...) {
                abort_on_exception("a spawned task");
            }
        }
    });
}

Task<void> sleep_for(std::chrono::milliseconds duration) {
    std::function<void(std::chrono::milliseconds)> hook;
    {
        std::lock_guard lock(g_sleep_mutex);
        if (duration >= g_sleep_override_from) {
            hook = g_sleep_override;
        }
    }
    if (hook) {
        hook(duration);
        co_return;
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

SleepOverride::SleepOverride(std::function<void(std::chrono::milliseconds)> on_sleep,
                             std::chrono::milliseconds shortest) {
    std::lock_guard lock(g_sleep_mutex);
    g_sleep_override = std::move(on_sleep);
    g_sleep_override_from = shortest;
}

SleepOverride::~SleepOverride() {
    std::lock_guard lock(g_sleep_mutex);
    g_sleep_override = nullptr;
    g_sleep_override_from = std::chrono::milliseconds(0);
}

} // namespace app_lib::runtime
