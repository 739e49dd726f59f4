/*
 * Lists the file names of running executables that lie inside a folder, by scanning a /proc-like
 * root. Each all-digit entry's "exe" link is read, both paths are normalised as text and compared
 * by prefix, and matching names are gathered into a sorted set. Unreadable roots and links are
 * skipped.
 */
#include "files/install_error.hpp"
#include "install_guard/install_guard.hpp"

#include <algorithm>
#include <set>

namespace app_lib::install_guard {

namespace fs = std::filesystem;

std::string normalised_path_text(const fs::path& path) {
    std::string text = files::path_text(path);
    // Strips the four-character "\\?\" prefix so the extended form compares equal to the plain
    // one.
    if (text.starts_with("\\\\?\\")) {
        text.erase(0, 4);
    }
    // Trailing separators go, so "/g/" and "/g" compare as the same folder.
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) {
        text.pop_back();
    }
    return text;
}

std::vector<std::string> find_processes_using_in(const fs::path& proc_root, const fs::path& folder) {
    std::vector<fs::path> targets;
    std::error_code ec;
    fs::directory_iterator it(proc_root, ec);
    if (ec) {
        return {};
    }
    // `increment(ec)` sets `ec` on failure, which ends the loop with the targets gathered so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().native();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        std::error_code link_ec;
        fs::path target = fs::read_symlink(it->path() / "exe", link_ec);
        if (!link_ec) {
            targets.push_back(std::move(target));
        }
    }

    const std::string base = normalised_path_text(folder);
    std::set<std::string> names;
    for (const auto& target : targets) {
        const std::string text = normalised_path_text(target);
        // The target must be longer than the base and continue with a separator: base "/g" matches
        // "/g/a" but not "/game/a", and the folder path itself never matches.
        if (text.size() <= base.size() || !text.starts_with(base)) {
            continue;
        }
        const char next = text[base.size()];
        if (next != '/' && next != '\\') {
            continue;
        }
        if (target.has_filename()) {
            names.insert(files::path_text(target.filename()));
        }
    }
    return {names.begin(), names.end()};
}

std::vector<std::string> find_processes_using(const fs::path& folder) {
    return find_processes_using_in("/proc", folder);
}

} // namespace app_lib::install_guard
