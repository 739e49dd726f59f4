/*
 * Answers the update check: it loads the local state, fetches the remote version and then the
 * manifest, locks the game folder, and decides which files need downloading. When the versions
 * agree it first tries a size-only comparison; otherwise, or when that comparison fails, it runs a
 * full verification. The lock is held across every look at the files, and check_in_place is asked
 * before anything is recorded, cleaned or tested. A full check that finds nothing missing syncs
 * the stored version to the remote one, so the next check can take the quick path. to_json_text
 * serialises the answer, and reset_local_state removes the stored state.
 */
#include "commands/install_commands.hpp"

#include "app_config.hpp"
#include "config/endpoint.hpp"
#include "download/cleanup.hpp"
#include "download/verify.hpp"
#include "files/install_error.hpp"
#include "files/install_lock.hpp"
#include "install_guard/install_guard.hpp"
#include "manifest/manifest.hpp"
#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/text/utf8.hpp"
#include "settings/paths.hpp"
#include "state/state.hpp"

#include <fmt/format.h>
namespace app_lib::commands {

namespace {

constexpr std::string_view TARGET = "app_lib::commands";

// Renders an optional flag as None, Some(true) or Some(false) for the start log line.
std::string option_text(std::optional<bool> value) {
    if (!value) {
        return "None";
    }
    return *value ? "Some(true)" : "Some(false)";
}

// Some("1.2.0") with quotation marks, backslashes and control characters (C0, DEL and C1) escaped, or
// None.
std::string version_text(const std::optional<std::string>& version) {
    if (!version) {
        return "None";
    }
    const std::string_view text = *version;
    std::string quoted = "Some(\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto cp = text::decode_code_point(text, i);
        const std::size_t length = cp ? cp->length : 1;
        const std::uint32_t value = cp ? cp->value : 0xFFFD;
        switch (value) {
        case '"':
            quoted += "\\\"";
            break;
        case '\\':
            quoted += "\\\\";
            break;
        case '\n':
            quoted += "\\n";
            break;
        case '\r':
            quoted += "\\r";
            break;
        case '\t':
            quoted += "\\t";
            break;
        case 0:
            quoted += "\\0";
            break;
        default:
            if (value < 0x20 || (value >= 0x7F && value <= 0x9F) || !cp) {
                quoted += fmt::format("\\u{{{:x}}}", value);
            } else {
                quoted.append(text.substr(i, length));
            }
        }
        i += length;
    }
    return quoted + "\")";
}

// total_bytes sums the entry sizes, so sizes 100 and 250 give 350; up_to_date is true exactly when
// the download list is empty.
UpdateCheckResult answer(std::optional<std::string> local_version, std::string remote_version,
                         std::vector<manifest::FileEntry> to_download, std::vector<std::string> paths) {
    std::uint64_t total = 0;
    for (const auto& entry : to_download) {
        total += entry.size;
    }
    const bool up_to_date = to_download.empty();
    return UpdateCheckResult{
        std::move(local_version), std::move(remote_version), up_to_date, std::move(to_download), total,
        std::move(paths)};
}

// Logs the count only when at least one file was removed; an error or a zero count leaves no line,
// and `which` names the path that reached the clean-up.
runtime::Task<void> clean_orphans(const files::InstallLock& lock, std::vector<std::string> paths,
                                  std::string_view which) {
    // A failed clean-up changes nothing the check reports.
    auto removed = co_await download::cleanup_orphans(lock, std::move(paths));
    if (removed && *removed > 0) {
        log::info(TARGET, "cleaned {} orphan files ({})", *removed, which);
    }
}

} // namespace

std::string to_json_text(const UpdateCheckResult& result) {
    // Written straight to text: a tree of a long answer costs many times the text.
    return json::write_compact([&result](json::CompactWriter& out) {
        out.raw(R"({"local_version":)");
        if (result.local_version) {
            out.string(*result.local_version);
        } else {
            out.null();
        }
        out.raw(R"(,"remote_version":)");
        out.string(result.remote_version);
        out.raw(R"(,"up_to_date":)");
        out.boolean(result.up_to_date);
        out.raw(R"(,"files_to_download":[)");
        for (std::size_t i = 0; i < result.files_to_download.size(); ++i) {
            // A comma precedes every element but the first, so an empty list is written as [].
            out.raw(i == 0 ? "" : ",");
            manifest::write_json(out, result.files_to_download[i]);
        }
        out.raw(R"(],"total_bytes":)");
        out.number(result.total_bytes);
        out.raw(R"(,"manifest_paths":[)");
        for (std::size_t i = 0; i < result.manifest_paths.size(); ++i) {
            out.raw(i == 0 ? "" : ",");
            out.string(result.manifest_paths[i]);
        }
        out.raw("]}");
    });
}

runtime::Task<Result<UpdateCheckResult>> check_updates(AppState& state, bridge::Emitter& emitter,
                                                       std::optional<bool> full_verify) {
    log::info(TARGET, "check_updates start: env={} base_url={} os={} full_verify={}", config::APP_ENV,
              config::base_url(), config::TARGET_OS, option_text(full_verify));
    // The local state is loaded before any network call, because its version decides the quick
    // path and whether a sync is saved.
    const state::LocalState local = co_await state::load();
    log::info(TARGET, "local version: {}", version_text(local.version));

    auto remote = co_await manifest::fetch_remote_version(state.shared_client);
    if (!remote) {
        co_return Unexpected(std::move(remote.error()));
    }
    // The version is fetched before the manifest, so a failure there ends the check without
    // downloading the list.
    const std::string remote_version = std::move(*remote);
    log::info(TARGET, "remote version: {}", remote_version);

    auto fetched = co_await manifest::fetch_manifest(state.shared_client);
    if (!fetched) {
        co_return Unexpected(std::move(fetched.error()));
    }
    std::vector<manifest::FileEntry> files = std::move(fetched->files);
    log::info(TARGET, "manifest fetched: {} files", files.size());
    // The listed paths are copied out before `files` is moved into verification, since orphan
    // cleanup and the answer still need them afterwards.
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const auto& entry : files) {
        paths.push_back(entry.path);
    }

    // From the first look at the game files to the answer, no other launcher writes them: a file that
    // another one is replacing could otherwise be judged, or its temporary file cleaned away. A folder
    // not made yet is not made here; there is then nothing to clean.
    const auto game_dir = settings::game_dir();
    auto take = [&game_dir] { return files::lock_installation(game_dir, files::MissingFolder::Leave); };
    // Taking the lock may block, so it runs off the event loop; any error taking it ends the check
    // before a file is looked at.
    auto lock = co_await runtime::blocking(std::move(take));
    if (!lock) {
        co_return Unexpected(std::move(lock.error()));
    }

    // Every look at the game files goes through the locked folder's descriptor; before anything is
    // recorded, removed or tested, its path must still name that folder.
    const int root = lock->fd();
    // Runs the lock's check_in_place off the event loop; it is asked after the files are judged
    // and before any clean-up, sync or answer.
    auto in_place = [&lock] { return runtime::blocking([&lock] { return lock->check_in_place(); }); };
    // The quick path needs full_verify not explicitly true and a stored version equal to the
    // remote one (local 1.2.0, remote 1.2.0, full_verify unset or false); a size mismatch falls
    // through to the full verification.
    if (full_verify != true && local.version && *local.version == remote_version) {
        auto quick = [root, &files] { return download::sizes_match(root, files); };
        if (co_await runtime::blocking(std::move(quick))) {
            if (auto still = co_await in_place(); !still) {
                co_return Unexpected(std::move(still.error()));
            }
            co_await clean_orphans(*lock, paths, "fast-path");
            // The quick answer reports the stored version and an empty download list.
            co_return answer(local.version, remote_version, {}, std::move(paths));
        }
    }

    // Moved on: a long manifest is held once, not once per step.
    std::vector<manifest::FileEntry> to_download =
        co_await download::verify_files(emitter, root, std::move(files));
    const bool up_to_date = to_download.empty();
    if (auto still = co_await in_place(); !still) {
        co_return Unexpected(std::move(still.error()));
    }

    // After a full check finds everything present, a stored version that differs from the remote
    // one, or is absent, is replaced; installed_at is kept when set and stamped now otherwise. A
    // failed save is only logged, and the check still answers.
    if (up_to_date && local.version != remote_version) {
        state::LocalState synced = local;
        synced.version = remote_version;
        if (!synced.installed_at) {
            synced.installed_at = state::now_rfc3339();
        }
        if (auto saved = co_await state::save(std::move(synced)); !saved) {
            log::warn(TARGET, "failed to persist synced local.version: {}",
                      errors::describe_error(saved.error()));
        } else {
            log::info(TARGET, "local.version synced to remote ({}) after full verify - fast-path next launch",
                      remote_version);
        }
    }

    if (up_to_date) {
        co_await clean_orphans(*lock, paths, "full-check");
        // Reports the remote version as the local one too, matching the sync just attempted, even
        // if saving failed.
        co_return answer(remote_version, remote_version, {}, std::move(paths));
    }

    // Each folder the missing files would go into must pass a write test under the lock; the first
    // failing folder turns the check into install_not_writable with that folder's path.
    auto folders = install_guard::target_directories(game_dir, to_download);
    if (auto failed = co_await install_guard::check_writable(std::move(folders), *lock)) {
        co_return Unexpected(LauncherError::install_not_writable(files::path_text(*failed)));
    }
    // No orphan clean-up runs on this path; the answer carries the stored version and the files
    // still to fetch.
    co_return answer(local.version, remote_version, std::move(to_download), std::move(paths));
}

// With the state removed, the next check sees no local version and skips the quick path.
runtime::Task<void> reset_local_state() {
    co_await state::remove();
}

} // namespace app_lib::commands
