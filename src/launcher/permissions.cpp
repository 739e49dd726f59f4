/*
 * Restores execute permission on the launch script and the game binaries. make_executable and
 * mark_binaries_trees move the filesystem work onto runtime::blocking. mark_binaries_trees keeps
 * only the binaries roots that exist, following links for the roots themselves. walk_and_mark then
 * walks those roots with an explicit stack, calling make_executable_now on each regular file.
 */
#include "launcher/permissions.hpp"

#include "platform/log/log.hpp"

#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace app_lib::launcher {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view LOG_TARGET = "app_lib::launcher";

// stat follows symbolic links, so a root that links to a folder counts and a dangling link does
// not.
bool exists_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Depth-first, last folder found first; every failure just skips what it concerns.
void walk_and_mark(std::vector<fs::path> pending) {
    while (!pending.empty()) {
        fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            std::error_code type_ec;
            // symlink_status does not follow links, so a link inside a tree is neither marked nor
            // descended into, and link cycles cannot make the walk loop.
            const auto type = it->symlink_status(type_ec).type();
            if (type_ec) {
                continue;
            }
            if (type == fs::file_type::regular) {
                make_executable_now(it->path());
            } else if (type == fs::file_type::directory) {
                pending.push_back(it->path());
            }
        }
    }
}

} // namespace

void make_executable_now(const fs::path& path) {
    struct stat st {};
    // Any execute bit for owner, group or others counts: 0644 is changed to 0755, 0744 is left
    // alone. A path that cannot be stat'ed is skipped.
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0111) != 0) {
        return;
    }
    // Failure is ignored: the start itself then reports the permission error.
    (void)::chmod(path.c_str(), 0755);
    log::info(LOG_TARGET, "chmod +x {}", path.string());
}

runtime::Task<void> make_executable(fs::path path) {
    auto work = [path = std::move(path)] { make_executable_now(path); };
    co_await runtime::blocking(std::move(work));
}

runtime::Task<void> mark_binaries_trees(fs::path game_folder) {
    std::vector<fs::path> roots;
    for (const char* tree : {"Quarvelin/Binaries/Linux", "Quarvelin/Binaries/Mac"}) {
        fs::path root = game_folder / tree;
        if (exists_following_links(root)) {
            roots.push_back(std::move(root));
        }
    }
    // When no tree exists, nothing is sent to the blocking pool.
    if (roots.empty()) {
        co_return;
    }
    auto work = [roots = std::move(roots)]() mutable { walk_and_mark(std::move(roots)); };
    co_await runtime::blocking(std::move(work));
}

} // namespace app_lib::launcher
