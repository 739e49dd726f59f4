#include "files/install_error.hpp"
#include "files/safe_join.hpp"
#include "install_guard/install_guard.hpp"
#include "platform/log/log.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace app_lib::install_guard {

namespace {
namespace fs = std::filesystem;

constexpr std::string_view TARGET = "app_lib::install_guard";

bool is_existing_folder(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Nearest existing folder at or above `folder`; `folder` itself when none is found. It walks up the text,
// as parent_path would: a path made of each ancestor in turn costs time in the square of the depth.
fs::path nearest_existing(const std::string& folder) {
    std::string current = folder;
    while (!is_existing_folder(current)) {
        const auto slash = current.find_last_of('/');
        if (slash == std::string::npos) {
            return folder;
        }
        // Without the last name and the separators before it; of an absolute path, at least the root.
        const auto end = current.find_last_not_of('/', slash);
        const std::size_t length = end == std::string::npos ? 1 : end + 1;
        if (length == current.size()) {
            return folder;
        }
        current.resize(length);
    }
    return current;
}

void sort_unique(std::vector<fs::path>& paths) {
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

// errno of the failed write, 0 on success.
int write_probe(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno;
    }
    int err = 0;
    if (::write(fd, "ok", 2) != 2) {
        err = errno != 0 ? errno : EIO;
    }
    if (::close(fd) != 0 && err == 0) {
        err = errno;
    }
    return err;
}
} // namespace

std::vector<fs::path> target_directories(const fs::path& game_dir,
                                         const std::vector<manifest::FileEntry>& entries) {
    // Each folder once as it is met, kept only as the existing folder that stands for it: a path per
    // entry, or per deep folder, costs far more than the entries.
    std::unordered_set<std::string> seen;
    std::vector<fs::path> folders;
    for (const auto& entry : entries) {
        const fs::path target = files::safe_join_under(game_dir, entry.path);
        if (!target.has_parent_path()) {
            continue;
        }
        std::string parent = target.parent_path().native();
        if (!seen.contains(parent)) {
            folders.push_back(nearest_existing(parent));
            seen.insert(std::move(parent));
        }
    }
    sort_unique(folders);
    return folders;
}

std::string write_probe_name() {
    return fmt::format(".qvln-write-test-{}", ::getpid());
}

runtime::Task<std::optional<fs::path>> check_writable(std::vector<fs::path> folders) {
    const std::string name = write_probe_name();
    for (auto& folder : folders) {
        const fs::path probe = folder / name;
        auto write = [probe] { return write_probe(probe); };
        const int err = co_await runtime::blocking(std::move(write));
        if (err != 0) {
            log::warn(TARGET, "folder not writable: {} ({})", folder.native(), errors::os_error_text(err));
            co_return std::move(folder);
        }
        auto remove = [probe] { (void)::unlink(probe.c_str()); };
        co_await runtime::blocking(std::move(remove));
    }
    co_return std::nullopt;
}

} // namespace app_lib::install_guard
