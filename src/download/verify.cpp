#include "download/verify.hpp"

#include "files/digest.hpp"
#include "files/folder_walk.hpp"
#include "platform/bridge/events.hpp"
#include "platform/runtime/bounded.hpp"
#include "platform/text/ascii.hpp"

#include <exception>
#include <functional>
#include <memory>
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
};

runtime::Task<void> check_one(bridge::Emitter& emitter, std::shared_ptr<Checked> checked, int root,
                              const manifest::FileEntry& entry, std::size_t total) {
    const bool needs = co_await runtime::blocking([root, &entry] { return !file_matches(root, entry); });
    const std::lock_guard lock(checked->mutex);
    const std::size_t count = ++checked->done;
    bridge::emit(emitter, bridge::events::VerifyProgress{count, total});
    if (needs) {
        checked->needed.push_back(entry);
    }
}
} // namespace

bool sizes_match(int root, const std::vector<manifest::FileEntry>& entries) {
    files::FolderCursor folders(root);
    for (const auto& entry : entries) {
        const files::Pieces pieces = files::split_pieces(entry.path);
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
    const files::Pieces pieces = files::split_pieces(entry.path);
    if (pieces.name.empty()) {
        return false;
    }
    auto folder = files::open_folders(root, pieces.folders, false);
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
    const std::size_t total = entries.size();
    auto checked = std::make_shared<Checked>();
    // Named locals, moved in (GCC 12 rule).
    std::function<runtime::Task<void>(std::size_t)> start = [&emitter, checked, root, &entries,
                                                             total](std::size_t index) {
        return check_one(emitter, checked, root, entries[index], total);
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
    co_await runtime::run_bounded(total, VERIFY_CONCURRENCY, std::move(start), std::move(on_exception));
    std::vector<manifest::FileEntry> needed = std::move(checked->needed);
    co_return needed;
}

} // namespace app_lib::download
