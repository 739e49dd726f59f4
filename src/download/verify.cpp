#include "download/verify.hpp"

#include "files/digest.hpp"
#include "files/safe_join.hpp"
#include "platform/bridge/events.hpp"
#include "platform/runtime/bounded.hpp"
#include "platform/text/ascii.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace app_lib::download {

namespace {
// What the checks share: each finished check is counted, reported and, when its file needs a download,
// listed under one lock, so `done` reaches the page rising by one and the list keeps the finishing order.
struct Checked {
    std::mutex mutex;
    std::size_t done = 0;
    std::vector<manifest::FileEntry> needed;
    std::atomic<std::size_t> next{0}; // the next entry, in manifest order, whose check is to start
};

// One of the places: checks one entry after another, taking the next as its own check ends, all on one
// blocking thread. A hop between threads per entry cost more than the check of a missing file.
runtime::Task<void> check_lane(bridge::Emitter& emitter, Checked& checked,
                               const std::filesystem::path& game_dir,
                               std::vector<manifest::FileEntry>& entries) {
    co_await runtime::blocking([&emitter, &checked, &game_dir, &entries] {
        const std::size_t total = entries.size();
        for (std::size_t i = checked.next++; i < total; i = checked.next++) {
            const bool needs = !file_matches(game_dir, entries[i]);
            const std::lock_guard lock(checked.mutex);
            const std::size_t count = ++checked.done;
            bridge::emit(emitter, bridge::events::VerifyProgress{count, total});
            if (needs) {
                // Each entry is checked once: moved, a long list is not held twice.
                checked.needed.push_back(std::move(entries[i]));
            }
        }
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
    Checked checked;
    const std::size_t lanes = std::min(entries.size(), VERIFY_CONCURRENCY);
    // Named locals, moved in (GCC 12 rule).
    std::function<runtime::Task<void>(std::size_t)> start = [&emitter, &checked, &game_dir,
                                                             &entries](std::size_t) {
        return check_lane(emitter, checked, game_dir, entries);
    };
    // A check answers by value and never throws.
    std::function<void(std::size_t, std::exception_ptr)> on_exception = [](std::size_t,
                                                                           std::exception_ptr err) {
        try {
            std::rethrow_exception(err);
        } catch (...) {
            runtime::abort_on_exception("a file check");
        }
    };
    co_await runtime::run_bounded(lanes, lanes, std::move(start), std::move(on_exception));
    std::vector<manifest::FileEntry> needed = std::move(checked.needed);
    co_return needed;
}

} // namespace app_lib::download
