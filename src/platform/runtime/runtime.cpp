#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

namespace app_lib::runtime {

namespace {
// Enough for 12 transfers, 8 verifications and the odd file call at once without queueing.
constexpr std::size_t BLOCKING_THREADS = 64;

std::mutex g_sleep_mutex;
std::function<void(std::chrono::milliseconds)> g_sleep_override;
std::chrono::milliseconds g_sleep_override_from{0};

// Each pool's threads post into the other, and a post signals the receiving pool after releasing its
// lock: at exit both pools are stopped and joined before either is torn down, or a late signal from one
// pool's thread would meet the other's destroyed condition variable.
struct Pools {
    asio::thread_pool workers{std::max(1U, std::thread::hardware_concurrency())};
    asio::thread_pool blocking{BLOCKING_THREADS};

    Pools() = default;
    Pools(const Pools&) = delete;
    Pools& operator=(const Pools&) = delete;
    ~Pools() {
        workers.stop();
        blocking.stop();
        workers.join();
        blocking.join();
    }
};

Pools& pools() {
    static Pools instance;
    return instance;
}
} // namespace

asio::thread_pool& workers() {
    return pools().workers;
}

asio::thread_pool& blocking_pool() {
    return pools().blocking;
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
