#include "download/download_run.hpp"

#include <algorithm>

namespace app_lib::download {

void ActivePaths::add(const std::string& path) {
    std::lock_guard lock(m_mutex);
    m_paths.push_back(path);
}

void ActivePaths::remove(const std::string& path) {
    std::lock_guard lock(m_mutex);
    std::erase(m_paths, path);
}

std::vector<std::string> ActivePaths::snapshot() const {
    std::lock_guard lock(m_mutex);
    return m_paths;
}

runtime::Task<std::shared_ptr<runtime::Permit>> TemporaryFileLocks::lock(const std::string& temporary_path) {
    std::shared_ptr<runtime::Semaphore> sem;
    {
        std::lock_guard guard(m_mutex);
        auto& slot = m_locks[temporary_path];
        if (!slot) {
            slot = std::make_shared<runtime::Semaphore>(1);
        }
        sem = slot;
    }
    co_await sem->acquire();
    // The permit keeps its semaphore alive through the aliasing holder.
    struct Holder {
        std::shared_ptr<runtime::Semaphore> sem;
        runtime::Permit permit;
    };
    auto holder = std::make_shared<Holder>(Holder{sem, runtime::Permit(*sem)});
    co_return std::shared_ptr<runtime::Permit>(holder, &holder->permit);
}

} // namespace app_lib::download
