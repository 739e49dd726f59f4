#include "download/cleanup.hpp"

#include "files/safe_join.hpp"
#include "platform/log/log.hpp"

#include <filesystem>
#include <sys/stat.h>
#include <unordered_set>

namespace app_lib::download {

namespace {
namespace fs = std::filesystem;

constexpr std::string_view TARGET = "app_lib::download";
// Below this many entries the list is trusted whatever it leaves unlisted.
constexpr std::size_t SAFETY_MIN_ENTRIES = 51;

// Component-wise identity: repeated separators and "." components make no difference.
std::string path_key(const fs::path& p) {
    std::string key;
    for (const auto& part : p) {
        const auto& s = part.native();
        if (s.empty() || s == ".") {
            continue;
        }
        if (!key.empty() && key != "/") {
            key.push_back('/');
        }
        key += s;
    }
    return key;
}

// Every regular file under `root` that `expected` does not list, depth first from the most recently
// found folder; the listed ones are never kept, so an installation of any size costs only its
// orphans. Symbolic links are never followed. Any listing failure fails the whole walk.
Result<std::vector<fs::path>> unlisted_files(const fs::path& root,
                                             const std::unordered_set<std::string>& expected) {
    std::vector<fs::path> files;
    std::vector<fs::path> folders{root};
    while (!folders.empty()) {
        fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::file_status status = it->symlink_status(ec);
            if (ec) {
                break;
            }
            if (fs::is_regular_file(status)) {
                if (!expected.contains(path_key(it->path()))) {
                    files.push_back(it->path());
                }
            } else if (fs::is_directory(status)) {
                folders.push_back(it->path());
            }
        }
        if (ec) {
            return Unexpected(errors::from_io(ec));
        }
    }
    return files;
}
} // namespace

runtime::Task<Result<std::uint64_t>> cleanup_orphans(const files::InstallLock& lock,
                                                     std::vector<std::string> manifest_paths) {
    // Without the lock another launcher may be writing here: its temporary files are not orphans.
    if (!lock.held()) {
        co_return 0;
    }
    const fs::path game_dir = lock.game_dir();
    struct stat st {};
    if (::stat(game_dir.c_str(), &st) != 0) {
        co_return 0;
    }
    const std::size_t listed = manifest_paths.size();
    std::unordered_set<std::string> expected;
    expected.reserve(listed);
    for (auto& p : manifest_paths) {
        expected.insert(path_key(files::safe_join_under(game_dir, p)));
        std::string().swap(p);
    }
    std::vector<std::string>().swap(manifest_paths);

    auto walk = [&game_dir, &expected] { return unlisted_files(game_dir, expected); };
    auto found = co_await runtime::blocking(std::move(walk));
    if (!found) {
        co_return Unexpected(found.error());
    }
    std::unordered_set<std::string>().swap(expected);
    std::vector<fs::path> orphans = std::move(*found);
    if (orphans.empty()) {
        co_return 0;
    }
    // An empty list is never a real release: a broken upload must not wipe the installation.
    if ((listed >= SAFETY_MIN_ENTRIES && orphans.size() > listed) || listed == 0) {
        log::warn(TARGET,
                  "Orphan cleanup aborted (safety): {} orphans vs {} manifest entries \u2014 manifest may be "
                  "corrupt",
                  orphans.size(), listed);
        co_return 0;
    }
    auto remove_all = [orphans = std::move(orphans)] {
        std::uint64_t removed = 0;
        for (const auto& orphan : orphans) {
            log::info(TARGET, "cleaning orphan: {}", orphan.native());
            std::error_code ec;
            if (fs::remove(orphan, ec) && !ec) {
                ++removed;
            }
        }
        return removed;
    };
    co_return co_await runtime::blocking(std::move(remove_all));
}

} // namespace app_lib::download
