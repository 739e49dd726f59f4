/*
 * Replaces a target file by renaming a temporary over it. When the system refuses that rename (as
 * `is_refusal_error` judges) and the target exists, it moves the target aside under a timestamped
 * name, renames again, and then removes the aside copy. The file-system calls go through a
 * `FileOps` table, so `replace_file_with` can run on substitutes. `folder_file_ops` binds that
 * table to an open folder descriptor. `replace_file` runs the whole sequence on the blocking pool
 * and hands back the raw error code.
 */
#include "files/replace_file.hpp"

#include "files/install_error.hpp"
#include "platform/log/log.hpp"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

namespace app_lib::files {

namespace {
namespace fs = std::filesystem;

// Replacing installed files is the install guard's story in the log.
constexpr std::string_view TARGET = "app_lib::install_guard";
} // namespace

// A path without a file name gives a name that starts with the dot: target "a/b.bin" at 1700 gives
// "b.bin.1700.old", but "a/" gives ".1700.old".
std::string moved_aside_name(const fs::path& target, std::uint64_t nanos_since_epoch) {
    const std::string name = target.has_filename() ? path_text(target.filename()) : std::string();
    return fmt::format("{}.{}.old", name, nanos_since_epoch);
}

std::uint64_t now_nanos() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A clock set before the epoch gives a negative count, which is clamped to 0 rather than
    // wrapped to a huge unsigned value.
    return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

FileOps folder_file_ops(int folder) {
    return FileOps{
        .rename = [folder](const fs::path& from, const fs::path& to) -> std::error_code {
            // Both renames stay inside `folder` because only the last component of each path is
            // used. errno is read right after the failing call, before anything can overwrite it.
            if (::renameat(folder, from.filename().c_str(), folder, to.filename().c_str()) != 0) {
                return {errno, std::system_category()};
            }
            return {};
        },
        .exists =
            [folder](const fs::path& p) {
                struct stat st {};
                // Flags 0 follow links, so a dangling link counts as missing.
                return ::fstatat(folder, p.filename().c_str(), &st, 0) == 0;
            },
        .remove = [folder](const fs::path& p) { (void)::unlinkat(folder, p.filename().c_str(), 0); },
    };
}

std::error_code replace_file_with(const FileOps& ops, const fs::path& temporary, const fs::path& target) {
    const std::error_code first = ops.rename(temporary, target);
    if (!first) {
        return {};
    }
    // Moving aside cannot help with other errors, or with a refusal where no target is present, so
    // those are answered unchanged.
    if (!is_refusal_error(first) || !ops.exists(target)) {
        return first;
    }
    log::warn(TARGET, "{}: replace refused ({}), moving the old file aside", target.native(),
              errors::from_io(first).text);
    const fs::path aside = target.parent_path() / moved_aside_name(target, now_nanos());
    // The error reported is the first one, which describes why the replace failed, not why the
    // fallback failed.
    if (const std::error_code ec = ops.rename(target, aside)) {
        log::warn(TARGET, "{}: cannot move it aside either ({})", target.native(), errors::from_io(ec).text);
        return first;
    }
    if (const std::error_code ec = ops.rename(temporary, target)) {
        // Never leave the target missing: the old file goes back.
        (void)ops.rename(aside, target);
        return ec;
    }
    // The aside copy is only a leftover by now; its removal is not checked.
    ops.remove(aside);
    return {};
}

runtime::Task<std::error_code> replace_file(int folder, fs::path temporary, fs::path target) {
    // Wrapped: Asio treats a bare error_code as the first argument of a completion signature.
    struct Outcome {
        std::error_code ec;
    };
    auto replace = [folder, temporary = std::move(temporary), target = std::move(target)] {
        return Outcome{replace_file_with(folder_file_ops(folder), temporary, target)};
    };
    // The paths were moved into the lambda, so it owns them while it runs off the caller's thread.
    const Outcome outcome = co_await runtime::blocking(std::move(replace));
    co_return outcome.ec;
}

} // namespace app_lib::files
