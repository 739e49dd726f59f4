/*
 * Drives runtime::run_bounded with coroutines that record, under one mutex, how often each index
 * ran, how many ran at once and how many had ended when each began. From these it checks the
 * limit, the start order and how failures reach the callback. A second test makes the failure
 * callback itself throw, and checks that every work still runs and that one callback exception is
 * rethrown.
 */
#include "platform/runtime/bounded.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace app_lib;

// Shared by every piece of one run; every field changes only under mutex, since the pieces resume
// on pool workers.
struct Tally {
    std::mutex mutex;
    std::size_t running = 0;
    std::size_t most_running = 0;
    std::size_t ended = 0;
    std::vector<std::size_t> runs;               // how often each index ran
    std::vector<std::size_t> ended_when_started; // works ended when each one started
    std::map<std::size_t, std::string> failures;
};

runtime::Task<void> piece(Tally& tally, std::size_t index) {
    {
        const std::lock_guard lock(tally.mutex);
        ++tally.runs[index];
        // Read before this work counts itself as running, so it holds only works that ended
        // earlier.
        tally.ended_when_started[index] = tally.ended;
        tally.most_running = std::max(tally.most_running, ++tally.running);
    }
    // A hop through the blocking pool, so the works overlap on the workers.
    co_await runtime::blocking([] {});
    const std::lock_guard lock(tally.mutex);
    --tally.running;
    ++tally.ended;
    // Every seventh index from 3 throws after counting itself ended, so works that throw still
    // count toward ended.
    if (index % 7 == 3) {
        throw std::runtime_error("piece " + std::to_string(index));
    }
}

runtime::Task<void> run(Tally& tally, std::size_t count, std::size_t limit) {
    tally.runs.assign(count, 0);
    tally.ended_when_started.assign(count, 0);
    // Both callbacks capture tally by reference, so it must outlive the whole run.
    std::function<runtime::Task<void>(std::size_t)> work = [&tally](std::size_t index) {
        return piece(tally, index);
    };
    std::function<void(std::size_t, std::exception_ptr)> failed = [&tally](std::size_t index,
                                                                           std::exception_ptr err) {
        try {
            // Rethrowing is how the exception_ptr's text is read; it is stored by index for the
            // checks below.
            std::rethrow_exception(err);
        } catch (const std::exception& e) {
            const std::lock_guard lock(tally.mutex);
            tally.failures[index] = e.what();
        }
    };
    co_await runtime::run_bounded(count, limit, std::move(work), std::move(failed));
}

TEST(RunBounded, RunsEachOnceNeverMoreThanTheLimitStartingInOrderAsPlacesFree) {
    struct Case {
        std::size_t count;
        std::size_t limit;
    };
    // Covers no work, fewer works than the limit, many works with a wide and a single lane, and a
    // limit of 0.
    for (const auto& c : {Case{0, 4}, Case{1, 12}, Case{5, 12}, Case{300, 12}, Case{300, 1}, Case{40, 0}}) {
        Tally tally;
        runtime::block_on(run(tally, c.count, c.limit));
        // A limit of 0 is expected to behave like 1.
        const std::size_t limit = std::max<std::size_t>(c.limit, 1);
        EXPECT_EQ(tally.ended, c.count);
        EXPECT_EQ(tally.running, 0U);
        EXPECT_LE(tally.most_running, limit);
        // For example, with limit 12, work 20 may start only once at least 9 works have ended.
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(tally.runs[i], 1U) << i;
            // Work i starts only once all but `limit - 1` of the works before it have ended.
            EXPECT_GE(tally.ended_when_started[i] + limit, i + 1) << "count " << c.count << ", index " << i;
        }
        std::size_t throwing = 0;
        for (std::size_t i = 0; i < c.count; ++i) {
            if (i % 7 == 3) {
                ++throwing;
                EXPECT_EQ(tally.failures[i], "piece " + std::to_string(i));
            }
        }
        EXPECT_EQ(tally.failures.size(), throwing);
    }
}

// Every fifth index from 0 throws after counting its run, so ran should reach 20 even though four
// works fail.
runtime::Task<void> counted(std::atomic<std::size_t>& ran, std::size_t index) {
    co_await runtime::blocking([] {});
    ++ran;
    if (index % 5 == 0) {
        throw std::runtime_error("work " + std::to_string(index));
    }
}

// The text of what run_bounded throws, caught on the workers (empty when nothing is thrown).
runtime::Task<std::string> thrown_by_callbacks(std::atomic<std::size_t>& ran, std::size_t limit) {
    std::function<runtime::Task<void>(std::size_t)> work = [&ran](std::size_t index) {
        return counted(ran, index);
    };
    std::function<void(std::size_t, std::exception_ptr)> failed = [](std::size_t index, std::exception_ptr) {
        throw std::logic_error("callback " + std::to_string(index));
    };
    std::string thrown;
    try {
        co_await runtime::run_bounded(20, limit, std::move(work), std::move(failed));
    } catch (const std::logic_error& e) {
        thrown = e.what();
    }
    co_return thrown;
}

TEST(RunBounded, AFailureCallbackThatThrowsEndsNoLaneAndIsRethrownAtTheEnd) {
    for (const std::size_t limit : {1U, 4U}) {
        std::atomic<std::size_t> ran{0};
        const std::string thrown = runtime::block_on(thrown_by_callbacks(ran, limit));
        EXPECT_EQ(ran.load(), 20U) << "limit " << limit;
        EXPECT_TRUE(thrown.starts_with("callback ")) << "limit " << limit << ": '" << thrown << "'";
        // With one lane the works run in index order, so index 0 fails first, and its callback's
        // text is the one expected.
        if (limit == 1) {
            EXPECT_EQ(thrown, "callback 0");
        }
    }
}

} // namespace
