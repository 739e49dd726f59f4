#pragma once

// The state one download run shares between its per-file tasks, phase 2 and the progress reporter.

#include "platform/bridge/bridge.hpp"
#include "platform/runtime/cancel_token.hpp"
#include "platform/runtime/semaphore.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace app_lib::download {

// At most this many files download at once in phase 1.
inline constexpr std::size_t MAX_PARALLEL_DOWNLOADS = 12;

// The manifest paths being downloaded, oldest first. The lock is held for one list operation only.
class ActivePaths {
  public:
    void add(const std::string& path);
    void remove(const std::string& path);
    std::vector<std::string> snapshot() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;
};

// Keeps two downloads that share a temporary file (Town.pak and Town.sig) from running at once: the
// digest is taken over received data, so mixed writes could otherwise install a mixture. A path is
// listed only while a download holds or awaits it, so a run of any length keeps just the running ones.
// The locks must outlive every holder they handed out.
class TemporaryFileLocks {
  public:
    runtime::Task<std::shared_ptr<void>> lock(const std::string& temporary_path);
    // How many paths are held or awaited now.
    std::size_t listed() const;

  private:
    struct Slot {
        runtime::Semaphore semaphore{1};
        std::size_t users = 0;
    };
    void leave(const std::string& temporary_path);

    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Slot>> m_locks;
};

struct DownloadRun {
    std::atomic<std::uint64_t> bytes_done{0};
    std::atomic<std::uint64_t> files_done{0};
    // Held while a finished file is counted and reported, so reports go out in counting order.
    std::mutex completion_mutex;
    std::atomic<bool> finished{false};
    ActivePaths active_paths;
    std::uint64_t total_bytes = 0;
    std::uint64_t files_total = 0;
    runtime::SharedFlag cancel_requested;
    // Set once a file met a failure that no retry can cure: the other downloads stop at their next
    // chunk or attempt, and phase 2 does not run.
    runtime::SharedFlag halted = runtime::make_flag();
};

} // namespace app_lib::download
