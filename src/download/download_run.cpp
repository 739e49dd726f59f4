/*
 * ActivePaths guards a plain vector with its mutex; TemporaryFileLocks gives each temporary path a
 * one-permit semaphore so downloads sharing it run in turn, counting users before the wait so the
 * slot is erased only when the last holder, dropped, calls leave.
 */
#include "download/download_run.hpp"

#include <algorithm>
#include <utility>

namespace app_lib::download {

void ActivePaths::add(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_paths.push_back(path);
}

void ActivePaths::remove(const std::string& path) {
    std::lock_guard lock(m_mutex);
    // std::erase drops every equal entry, so a path added twice leaves at once.
    std::erase(m_paths, path);
}

std::vector<std::string> ActivePaths::snapshot() const {
    std::lock_guard lock(m_mutex);
    // Returns a copy, so callers read it after the lock is released.
    return m_paths;
}

runtime::Task<std::shared_ptr<void>> TemporaryFileLocks::lock(const std::string& temporary_path) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard guard(m_mutex);
        auto& listed = m_locks[temporary_path];
        if (!listed) {
            listed = std::make_shared<Slot>();
        }
        // Example: A holds and B awaits, so users is 2; A leaving makes 1 and keeps the slot, and
        // B leaving makes 0 and erases it.
        ++listed->users;
        slot = listed;
    }
    co_await slot->semaphore.acquire();
    // Dropping the holder takes the path off the list when nobody else awaits it, then passes the
    // permit on.
    struct Holder {
        TemporaryFileLocks* locks;
        std::string path;
        std::shared_ptr<Slot> slot;
        runtime::Permit permit;
        Holder(TemporaryFileLocks* owner, std::string p, std::shared_ptr<Slot> s)
            : locks(owner), path(std::move(p)), slot(std::move(s)), permit(slot->semaphore) {}
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        ~Holder() { locks->leave(path); }
    };
    co_return std::make_shared<Holder>(this, temporary_path, std::move(slot));
}

void TemporaryFileLocks::leave(const std::string& temporary_path) {
    std::lock_guard guard(m_mutex);
    auto found = m_locks.find(temporary_path);
    if (found != m_locks.end() && --found->second->users == 0) {
        m_locks.erase(found);
    }
}

std::size_t TemporaryFileLocks::listed() const {
    std::lock_guard guard(m_mutex);
    return m_locks.size();
}

} // namespace app_lib::download
