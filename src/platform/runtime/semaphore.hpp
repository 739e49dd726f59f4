#pragma once

#include "platform/runtime/runtime.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace app_lib::runtime {

// A counting semaphore for tasks: acquire suspends the task (not a thread) until a permit is free.
class Semaphore {
  public:
    explicit Semaphore(std::size_t permits) : m_available(permits) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    Task<void> acquire();
    void release();

  private:
    std::mutex m_mutex;
    std::size_t m_available;
    std::deque<std::function<void()>> m_waiters;
};

// Holds one permit for its lifetime.
class Permit {
  public:
    explicit Permit(Semaphore& s) : m_sem(&s) {}
    Permit(Permit&& o) noexcept : m_sem(std::exchange(o.m_sem, nullptr)) {}
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
        if (m_sem != nullptr) {
            m_sem->release();
        }
    }

  private:
    Semaphore* m_sem;
};

} // namespace app_lib::runtime
