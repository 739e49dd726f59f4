/*
 * Runs `count` indexed coroutine jobs with at most `limit` running at once. `run_bounded` spawns
 * that many lanes on the current executor, and they share one Lanes record. Each lane claims the
 * next index atomically until the indexes run out. A job's exception goes to `failed`; the first
 * exception that escapes `failed`, or a lane itself, is kept. It is rethrown only after every lane
 * has signalled `ended`.
 */
#include "platform/runtime/bounded.hpp"

#include "platform/runtime/semaphore.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace app_lib::runtime {

namespace {

struct Lanes {
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::function<Task<void>(std::size_t)> work;
    std::function<void(std::size_t, std::exception_ptr)> failed;
    Semaphore ended{0};
    std::mutex mutex;
    std::exception_ptr unreported; // the first exception `failed` itself let out

    // Only the first kept exception survives; later ones are dropped.
    void keep(std::exception_ptr error) {
        const std::lock_guard lock(mutex);
        if (!unreported) {
            unreported = std::move(error);
        }
    }
};

// One lane runs one piece of work after the other, taking the next index as it becomes free.
Task<void> lane(std::shared_ptr<Lanes> lanes) {
    // fetch_add hands each index to exactly one lane. The counter ends up to `width` past `count`,
    // which only stops the loops.
    for (auto index = lanes->next.fetch_add(1); index < lanes->count; index = lanes->next.fetch_add(1)) {
        std::exception_ptr error;
        try {
            // Creating the task sits inside the try, so a throw from `work` itself also reaches
            // `failed`.
            auto task = lanes->work(index);
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            // A lane that ended here would leave its share of the work undone without a word.
            try {
                lanes->failed(index, error);
            } catch (...) {
                lanes->keep(std::current_exception());
            }
        }
    }
}

} // namespace

Task<void> run_bounded(std::size_t count, std::size_t limit, std::function<Task<void>(std::size_t)> work,
                       std::function<void(std::size_t, std::exception_ptr)> failed) {
    if (count == 0) {
        co_return;
    }
    auto lanes = std::make_shared<Lanes>();
    lanes->count = count;
    lanes->work = std::move(work);
    lanes->failed = std::move(failed);
    // A limit of 0 counts as 1. With count 3 and limit 8, three lanes run.
    const std::size_t width = std::min(count, std::max<std::size_t>(limit, 1));
    auto ex = co_await asio::this_coro::executor;
    for (std::size_t i = 0; i < width; ++i) {
        // The completion handler runs whether the lane returned or threw, and releases `ended`
        // once per lane. Capturing `lanes` keeps the shared state alive until then.
        asio::co_spawn(ex, lane(lanes), [lanes](std::exception_ptr error) {
            if (error) {
                lanes->keep(std::move(error));
            }
            lanes->ended.release();
        });
    }
    // Waiting for every lane ensures no lane can still write `unreported` once it is read.
    for (std::size_t i = 0; i < width; ++i) {
        co_await lanes->ended.acquire();
    }
    std::exception_ptr unreported;
    {
        const std::lock_guard lock(lanes->mutex);
        unreported = std::move(lanes->unreported);
    }
    if (unreported) {
        std::rethrow_exception(unreported);
    }
}

} // namespace app_lib::runtime
