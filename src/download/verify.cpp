#include "download/verify.hpp"

#include "files/digest.hpp"
#include "files/folder_walk.hpp"
#include "paths/pieces.hpp"
#include "platform/bridge/events.hpp"
#include "platform/runtime/bounded.hpp"
#include "platform/text/ascii.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace app_lib::download {

namespace {
// What the checks share. Each finished check is counted, reported and, when its file needs a download,
// listed by one thread at a time, so `done` reaches the page rising by one and the list keeps the
// reporting order.
struct Checked {
    std::atomic<std::size_t> next{0}; // the next entry, in manifest order, whose check is to start
    std::mutex finished_mutex;
    std::vector<std::pair<std::size_t, bool>> finished; // checked, not yet reported: index, needs
    std::mutex report_mutex;
    std::size_t done = 0;
    std::vector<manifest::FileEntry> needed;
};

// Reports every finished check unless another thread is reporting; that one then reports this one's
// too. A check waits for nobody: a place that slept on a lock per file spent more time being woken than
// checking missing files. `wait`: report even when the lock is taken (after the last check, as a failed
// try_lock may have left one unreported).
void report_finished(bridge::Emitter& emitter, Checked& checked, std::vector<manifest::FileEntry>& entries,
                     bool wait) {
    std::vector<std::pair<std::size_t, bool>> batch;
    for (;;) {
        std::unique_lock report(checked.report_mutex, std::defer_lock);
        if (wait) {
            report.lock();
        } else if (!report.try_lock()) {
            return;
        }
        for (;;) {
            {
                const std::lock_guard lock(checked.finished_mutex);
                if (checked.finished.empty()) {
                    break;
                }
                std::swap(batch, checked.finished);
            }
            for (const auto& [index, needs] : batch) {
                const std::size_t count = ++checked.done;
                bridge::emit(emitter, bridge::events::VerifyProgress{count, entries.size()});
                if (needs) {
                    // Each entry is checked once: moved, a long list is not held twice.
                    checked.needed.push_back(std::move(entries[index]));
                }
            }
            batch.clear();
        }
        report.unlock();
        // A check that finished after the last look and before the unlock found the lock taken.
        const std::lock_guard lock(checked.finished_mutex);
        if (checked.finished.empty()) {
            return;
        }
    }
}

// One of the places: checks one entry after another, taking the next as its own check ends, all on one
// blocking thread. A hop between threads per entry cost more than the check of a missing file.
runtime::Task<void> check_lane(bridge::Emitter& emitter, Checked& checked, int root,
                               std::vector<manifest::FileEntry>& entries) {
    co_await runtime::blocking([&emitter, &checked, root, &entries] {
        for (std::size_t i = checked.next++; i < entries.size(); i = checked.next++) {
            const bool needs = !file_matches(root, entries[i]);
            {
                const std::lock_guard lock(checked.finished_mutex);
                checked.finished.emplace_back(i, needs);
            }
            report_finished(emitter, checked, entries, false);
        }
    });
}
} // namespace

bool sizes_match(int root, const std::vector<manifest::FileEntry>& entries) {
    files::FolderCursor folders(root, files::Links::Follow);
    for (const auto& entry : entries) {
        const paths::Pieces pieces = paths::split_pieces(entry.path);
        auto folder = folders.open(pieces.folders);
        struct stat st {};
        if (!folder || pieces.name.empty() ||
            ::fstatat(*folder, std::string(pieces.name).c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<std::uint64_t>(st.st_size) != entry.size) {
            return false;
        }
    }
    return true;
}

bool file_matches(int root, const manifest::FileEntry& entry) {
    const paths::Pieces pieces = paths::split_pieces(entry.path);
    if (pieces.name.empty()) {
        return false;
    }
    auto folder = files::open_folders(root, pieces.folders, files::Links::Follow, false);
    if (!folder) {
        return false;
    }
    // One descriptor for the size and the digest; a FIFO or a device in the file's place is refused
    // before a byte is read.
    auto fd = files::open_regular(std::string(pieces.name), {.folder = folder->get()});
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

runtime::Task<std::vector<manifest::FileEntry>> verify_files(bridge::Emitter& emitter, int root,
                                                             std::vector<manifest::FileEntry> entries) {
    Checked checked;
    const std::size_t lanes = std::min(entries.size(), VERIFY_CONCURRENCY);
    // Named locals, moved in (GCC 12 rule).
    std::function<runtime::Task<void>(std::size_t)> start = [&emitter, &checked, root,
                                                             &entries](std::size_t) {
        return check_lane(emitter, checked, root, entries);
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
    report_finished(emitter, checked, entries, true);
    std::vector<manifest::FileEntry> needed = std::move(checked.needed);
    co_return needed;
}

} // namespace app_lib::download
