#pragma once

#include "platform/runtime/runtime.hpp"

#include <asio/strand.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace app_lib::runtime {

// One ordered lane of blocking calls, for a file that several callers write: the calls run on the
// blocking pool one at a time, in the order `submit` was called (not the order of the awaits), so the
// call made last is the one that lands last. `fn` must not throw and must answer a value.
class Lane {
  public:
    Lane() : m_strand(asio::make_strand(blocking_pool())) {}
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    // Takes the call's place now; the task answers its result whenever it is awaited.
    template <class F> auto submit(F fn) -> Task<std::invoke_result_t<F&>> {
        using R = std::invoke_result_t<F&>;
        static_assert(!std::is_void_v<R>, "a lane's calls answer a value");
        auto outcome = std::make_shared<Outcome<R>>();
        asio::post(m_strand, [outcome, fn = std::move(fn)]() mutable {
            try {
                outcome->set(fn());
            } catch (...) {
                abort_on_exception("a lane's call");
            }
        });
        return await_outcome(std::move(outcome));
    }

  private:
    // The result, handed from the lane to the awaiting task, whichever of the two comes first.
    template <class R> class Outcome {
      public:
        void set(R value) {
            std::unique_lock lock(m_mutex);
            m_value.emplace(std::move(value));
            if (m_waiter) {
                auto waiter = std::move(m_waiter);
                lock.unlock();
                waiter();
            }
        }
        // `wake` is called once the value is there (at once when it already is).
        void when_set(std::function<void()> wake) {
            std::unique_lock lock(m_mutex);
            if (!m_value) {
                m_waiter = std::move(wake);
                return;
            }
            lock.unlock();
            wake();
        }
        R take() {
            std::lock_guard lock(m_mutex);
            return std::move(*m_value);
        }

      private:
        std::mutex m_mutex;
        std::optional<R> m_value;
        std::function<void()> m_waiter;
    };

    template <class R> static Task<R> await_outcome(std::shared_ptr<Outcome<R>> outcome) {
        // The initiation owns a reference, so it is a named local (GCC 12 rule, runtime.hpp).
        auto initiation = [outcome](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            outcome->when_set([shared] {
                auto ex = asio::get_associated_executor(*shared);
                asio::post(ex, std::move(*shared));
            });
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation),
                                                                             asio::use_awaitable);
        co_return outcome->take();
    }

    asio::strand<asio::thread_pool::executor_type> m_strand;
};

} // namespace app_lib::runtime
