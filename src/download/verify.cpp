#include "download/verify.hpp"

#include "files/digest.hpp"
#include "files/safe_join.hpp"
#include "platform/bridge/events.hpp"
#include "platform/runtime/semaphore.hpp"
#include "platform/text/ascii.hpp"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace app_lib::download {

namespace {
// Finished checks travel from the blocking pool back to the verifying task through this queue;
// `ready` counts the results not yet taken.
struct Finished {
    std::mutex mutex;
    std::deque<std::pair<std::size_t, bool>> results; // entry index, needs a download
    runtime::Semaphore ready{0};
};

void start_check(const std::shared_ptr<Finished>& finished, const std::filesystem::path& game_dir,
                 const manifest::FileEntry& entry, std::size_t index) {
    asio::post(runtime::blocking_pool(), [finished, game_dir, entry, index] {
        const bool needs = !file_matches(game_dir, entry);
        {
            std::lock_guard lock(finished->mutex);
            finished->results.emplace_back(index, needs);
        }
        finished->ready.release();
    });
}
} // namespace

bool sizes_match(const std::filesystem::path& game_dir, const std::vector<manifest::FileEntry>& entries) {
    for (const auto& entry : entries) {
        struct stat st {};
        const auto path = files::safe_join_under(game_dir, entry.path);
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) != entry.size) {
            return false;
        }
    }
    return true;
}

bool file_matches(const std::filesystem::path& game_dir, const manifest::FileEntry& entry) {
    // One descriptor for the size and the digest; a FIFO or a device in the file's place is refused
    // before a byte is read.
    auto fd = files::open_regular(files::safe_join_under(game_dir, entry.path));
    if (!fd) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != entry.size) {
        return false;
    }
    auto digest = files::sha256_fd(fd->get());
    return digest && *digest == text::lower_ascii(entry.sha256);
}

runtime::Task<std::vector<manifest::FileEntry>> verify_files(bridge::Emitter& emitter,
                                                             std::filesystem::path game_dir,
                                                             std::vector<manifest::FileEntry> entries) {
    const std::size_t total = entries.size();
    std::atomic<std::size_t> done{0};
    auto finished = std::make_shared<Finished>();
    std::vector<manifest::FileEntry> needed;

    std::size_t next = 0;
    for (; next < total && next < VERIFY_CONCURRENCY; ++next) {
        start_check(finished, game_dir, entries[next], next);
    }
    for (std::size_t taken = 0; taken < total; ++taken) {
        co_await finished->ready.acquire();
        std::pair<std::size_t, bool> result;
        {
            std::lock_guard lock(finished->mutex);
            result = finished->results.front();
            finished->results.pop_front();
        }
        // Counted and emitted here, in the one verifying task, so `done` reaches the page rising by one.
        const std::size_t count = done.fetch_add(1) + 1;
        bridge::emit(emitter, bridge::events::VerifyProgress{count, total});
        if (result.second) {
            needed.push_back(entries[result.first]);
        }
        if (next < total) {
            start_check(finished, game_dir, entries[next], next);
            ++next;
        }
    }
    co_return needed;
}

} // namespace app_lib::download
