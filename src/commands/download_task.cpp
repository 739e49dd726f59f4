/*
 * Starts a game-file download after checking that it may run, then carries it out in the
 * background. start_download_checked refuses when processes use the game folder, when a target
 * folder is unwritable, when the download_in_progress flag is already set or when the installation
 * lock cannot be taken. Otherwise it spawns download_task, which owns the lock. That task
 * downloads, confirms the locked folder is still in place, removes orphans, records the version
 * and time, releases the lock and emits DownloadComplete; on any failure it releases the lock and
 * emits DownloadError instead.
 */
#include "commands/download_task.hpp"

#include "download/cleanup.hpp"
#include "download/download_all.hpp"
#include "files/install_error.hpp"
#include "install_guard/install_guard.hpp"
#include "paths/pieces.hpp"
#include "platform/bridge/events.hpp"
#include "platform/log/log.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/debug_quoted.hpp"
#include "settings/paths.hpp"
#include "state/state.hpp"

#include <fmt/format.h>

namespace app_lib::commands {

namespace {
constexpr std::string_view TARGET = "app_lib::commands";
} // namespace

bridge::events::DownloadError download_error_event(const LauncherError& error) {
    return {std::string(errors::code_name(error.code)), errors::describe_error(error),
            errors::error_data(error)};
}

runtime::Task<void> download_task(bridge::Emitter& emitter, files::InstallLock lock,
                                  std::vector<manifest::FileEntry> files,
                                  std::vector<std::string> manifest_paths, std::string version,
                                  SharedFlag cancel_requested, SharedFlag download_in_progress) {
    download::ListedPaths listed(std::move(manifest_paths));
    download::PlacedFiles placed;
    placed.reserve(files.size());
    for (const auto& entry : files) {
        // Paths are keyed in plain form and hashes are lowercased, so "ABC1" and "abc1" count as
        // the same hash.
        placed.emplace(paths::plain_form(entry.path), text::lower_ascii(entry.sha256));
    }
    auto outcome = co_await download::download_all(emitter, lock, std::move(files), listed, cancel_requested);
    // The flag is cleared whatever the outcome, while the lock is still held, so a start in
    // between passes the flag but is then refused by the lock.
    download_in_progress->store(false);
    // The files went into the folder that was locked; a version is recorded only for the folder that
    // its path still names.
    auto in_place = [&lock] { return runtime::blocking([&lock] { return lock.check_in_place(); }); };
    if (outcome) {
        outcome = co_await in_place();
    }
    if (!outcome) {
        lock.release();
        bridge::emit(emitter, download_error_event(outcome.error()));
        co_return;
    }
    // listed.take() moves the path list out, so listed is not used after this.
    auto cleaned = co_await download::cleanup_orphans(lock, listed.take(), placed);
    if (cleaned && *cleaned != 0) {
        log::info(TARGET, "cleaned {} orphan files (post-download)", *cleaned);
    }
    // Two listed files this disk holds as one: the release is not installed, whatever a later check says.
    Result<void> still;
    // Any other cleanup error is not fatal: the outcome then rests on the second in-place check.
    if (!cleaned && download::holds_as_one_file(cleaned.error())) {
        still = Unexpected(std::move(cleaned.error()));
    } else {
        still = co_await in_place();
    }
    if (!still) {
        lock.release();
        bridge::emit(emitter, download_error_event(still.error()));
        co_return;
    }
    // The stored record is loaded first, so fields other than version and installed_at are kept.
    auto record = co_await state::load();
    record.version = version;
    record.installed_at = state::now_rfc3339();
    // A record that cannot be saved only means the next check verifies again.
    (void)co_await state::save(std::move(record));
    // Released before the page hears of the end, so the check it starts next finds the folder free.
    lock.release();
    bridge::emit(emitter, bridge::events::DownloadComplete{});
}

runtime::Task<Result<void>> start_download_checked(AppState& state, bridge::Emitter& emitter,
                                                   std::vector<manifest::FileEntry> files,
                                                   std::vector<std::string> manifest_paths,
                                                   std::string version) {
    const auto game_dir = settings::game_dir();
    auto processes = install_guard::find_processes_using(game_dir);
    if (!processes.empty()) {
        log::warn(TARGET, "update blocked, game files in use by: {}", text::debug_list(processes));
        std::string joined;
        for (const auto& name : processes) {
            // Names are joined with commas: {"game", "tool"} gives "game, tool".
            joined += joined.empty() ? name : ", " + name;
        }
        co_return Unexpected(LauncherError::game_files_in_use(joined));
    }
    // check_writable yields an unwritable path when there is one.
    if (auto unwritable =
            co_await install_guard::check_writable(install_guard::target_directories(game_dir, files))) {
        co_return Unexpected(LauncherError::install_not_writable(files::path_text(*unwritable)));
    }
    bool expected = false;
    // Atomically flips the flag from false to true, so only one caller gets past; every later
    // refusal must set it back, as the lock failure below does.
    if (!state.download_in_progress->compare_exchange_strong(expected, true)) {
        co_return Unexpected(LauncherError::download_in_progress());
    }
    // Another launcher writing this installation is answered as a download in progress, at once.
    auto take = [&game_dir] { return files::lock_installation(game_dir, files::MissingFolder::Create); };
    auto lock = co_await runtime::blocking(std::move(take));
    if (!lock) {
        state.download_in_progress->store(false);
        co_return Unexpected(std::move(lock.error()));
    }
    // A cancel left over from an earlier download must not stop this one.
    state.cancel_requested->store(false);
    // The lock moves into the task; this returns success at once, and the outcome reaches the page
    // only through events.
    runtime::spawn(download_task(emitter, std::move(*lock), std::move(files), std::move(manifest_paths),
                                 std::move(version), state.cancel_requested, state.download_in_progress));
    co_return Result<void>{};
}

bool download_is_running(AppState& state) {
    return state.download_in_progress->load();
}

} // namespace app_lib::commands
