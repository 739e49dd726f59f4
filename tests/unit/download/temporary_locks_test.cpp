#include "download/download_run.hpp"

#include <asio/detached.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace app_lib;

runtime::Task<void> take_and_note(download::TemporaryFileLocks& locks,
                                  std::shared_ptr<runtime::Semaphore> got) {
    auto held = co_await locks.lock("/g/Town.tmp");
    held.reset();
    got->release();
}

// A run of 100,000 files must not keep a lock per file it ever downloaded: a path is listed only while
// a download holds or awaits it, and the permit still passes to the one awaiting it.
runtime::Task<void> hold_wait_and_drop() {
    download::TemporaryFileLocks locks;
    auto town = co_await locks.lock("/g/Town.tmp");
    auto other = co_await locks.lock("/g/Other.tmp");
    EXPECT_EQ(locks.listed(), 2U);

    auto got = std::make_shared<runtime::Semaphore>(0);
    auto ex = co_await asio::this_coro::executor;
    asio::co_spawn(ex, take_and_note(locks, got), asio::detached);
    town.reset();
    co_await got->acquire(); // the waiter has had the path and dropped it
    EXPECT_EQ(locks.listed(), 1U);

    other.reset();
    EXPECT_EQ(locks.listed(), 0U);
    auto again = co_await locks.lock("/g/Town.tmp");
    EXPECT_EQ(locks.listed(), 1U);
}

TEST(TemporaryFileLocks, ListPathsOnlyWhileHeldOrAwaited) {
    runtime::block_on(hold_wait_and_drop());
}

} // namespace
