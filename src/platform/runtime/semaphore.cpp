/*
 * Implements the task semaphore with a permit count and a FIFO of parked continuations, both
 * guarded by one mutex. acquire takes a permit at once when one is free, else parks; release hands
 * its permit straight to the oldest parked task instead of raising the count, so a newcomer never
 * overtakes a waiter.
 */
#include "platform/runtime/semaphore.hpp"

namespace app_lib::runtime {

Task<void> Semaphore::acquire() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            std::unique_lock lock(m_mutex);
            if (m_available > 0) {
                --m_available;
                lock.unlock();
                auto ex = asio::get_associated_executor(handler);
                asio::post(ex, std::move(handler));
                return;
            }
            // The completion handler is move-only, so it is held in a shared_ptr to fit into a
            // copyable std::function.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            m_waiters.emplace_back([shared] {
                auto ex = asio::get_associated_executor(*shared);
                asio::post(ex, std::move(*shared));
            });
        },
        asio::use_awaitable);
}

void Semaphore::release() {
    std::function<void()> wake;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiters.empty()) {
            ++m_available;
            return;
        }
        // The permit passes straight to the oldest waiter.
        wake = std::move(m_waiters.front());
        m_waiters.pop_front();
    }
    // Runs after the lock is released; it only posts the waiter to its own executor.
    wake();
}

} // namespace app_lib::runtime
