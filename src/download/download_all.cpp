/*
 * Downloads a release's files into the locked game folder in two phases and reduces what still
 * fails to one error. Phase 1 hands each file to download_one_task through run_bounded, which
 * keeps at most MAX_PARALLEL_DOWNLOADS running; the tasks share one DownloadRun (counters, the
 * halted flag, active paths) with a progress reporter coroutine, and record only their failures in
 * Phase1Failures. Phase 2 retries those failures one by one with a longer base pause, unless an
 * unrecoverable failure halted the run. Once the reporter is spawned, every exit sets finished and
 * waits for it before answering.
 */
#include "download/download_all.hpp"

#include "config/endpoint.hpp"
#include "download/download_file.hpp"
#include "download/download_run.hpp"
#include "download/file_address.hpp"
#include "download/progress_reporter.hpp"
#include "files/folder_walk.hpp"
#include "files/install_error.hpp"
#include "files/safe_join.hpp"
#include "install_guard/install_guard.hpp"
#include "paths/pieces.hpp"
#include "platform/bridge/events.hpp"
#include "platform/log/log.hpp"
#include "platform/runtime/bounded.hpp"
#include "platform/text/ascii.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <utility>
#include <variant>

namespace app_lib::download {

namespace {

constexpr std::string_view TARGET = "app_lib::download";
// Base pause of each phase's retry policy, which download_policy grows by a factor of 2 per retry;
// phase 2 waits five times longer.
constexpr std::uint64_t PHASE1_BASE_DELAY_MS = 1000;
constexpr std::uint64_t PHASE2_BASE_DELAY_MS = 5000;
// Attempts per file in each phase, so a file can be tried up to six times in all.
constexpr std::uint32_t ATTEMPTS = 3;

struct Failure {
    manifest::FileEntry entry;
    LauncherError error;
};

// The phase-1 downloads that did not succeed, by their index in the list: a failure, or the reason a
// task ended without one. Only these are kept, so a long list that succeeds keeps nothing per file.
struct Phase1Failures {
    std::mutex mutex;
    // Filled in whatever order tasks end; download_all sorts it by index so logs and the reported
    // failure follow the list order.
    std::vector<std::pair<std::size_t, std::variant<Failure, std::string>>> ended;

    // Tasks may end on several threads at once, so every append holds the mutex.
    void add(std::size_t index, std::variant<Failure, std::string> outcome) {
        const std::lock_guard lock(mutex);
        ended.emplace_back(index, std::move(outcome));
    }
};

// Bytes that earlier attempts left in temporary files, from their metadata only, inside the locked folder.
std::uint64_t bytes_on_disk(int root, const std::vector<manifest::FileEntry>& files) {
    std::uint64_t total = 0;
    files::FolderCursor folders(root, files::Links::Follow);
    for (const auto& entry : files) {
        const paths::Pieces pieces = paths::split_pieces(entry.path);
        auto folder = folders.open(pieces.folders);
        // A folder that cannot be opened, or a path with no file name, adds nothing.
        if (!folder || pieces.name.empty()) {
            continue;
        }
        struct stat st {};
        const auto temporary = temporary_path(std::filesystem::path(std::string(pieces.name)));
        // Only what a download will resume counts: a regular file with no other name.
        if (::fstatat(*folder, temporary.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_nlink == 1) {
            const auto length = static_cast<std::uint64_t>(st.st_size);
            // Only a leftover that a download can still use counts. With a 2000-byte entry, a
            // 1500-byte leftover adds 1500 and a 2000-byte one adds 2000. A 3000-byte or empty
            // leftover adds 0, since download_file removes such files instead of resuming them.
            if (length > 0 && length <= entry.size) {
                total += length;
            }
        }
    }
    return total;
}

// Counts a finished file and reports it in one step: files finish on several threads, and the page is
// to see the count rise by one with each report.
void report_file_completed(bridge::Emitter& emitter, DownloadRun& run, const std::string& path) {
    // Holding the mutex across both steps keeps reports in count order. Without it, one thread
    // could take 5, another 6, and 6 could be emitted before 5.
    const std::lock_guard lock(run.completion_mutex);
    const auto done = run.files_done.fetch_add(1) + 1;
    bridge::emit(emitter, bridge::events::FileCompleted{path, done, run.files_total});
}

// One file of phase 1; run_bounded holds its place among the MAX_PARALLEL_DOWNLOADS from start to end.
runtime::Task<void> download_one_task(bridge::Emitter& emitter, http::Client client,
                                      const files::InstallLock& lock, const ListedPaths& listed,
                                      std::shared_ptr<DownloadRun> run,
                                      std::shared_ptr<TemporaryFileLocks> temp_locks,
                                      std::shared_ptr<Phase1Failures> failures, std::size_t index,
                                      manifest::FileEntry entry) {
    // Names that differ only in letter case share one temporary file on a disk that ignores case.
    auto temp_lock = co_await temp_locks->lock(
        text::lower_ascii(temporary_path(files::safe_join_under(lock.game_dir(), entry.path)).string()));
    // The path is listed as active only while download_file runs, on success and failure alike.
    run->active_paths.add(entry.path);
    auto result = co_await download_file(client, lock, listed, entry, run->bytes_done, run->cancel_requested,
                                         PHASE1_BASE_DELAY_MS, ATTEMPTS, run->halted);
    run->active_paths.remove(entry.path);
    if (!result) {
        // Setting halted makes every other running download_file see its stop request and end with
        // Cancelled, and it keeps phase 2 from running.
        if (files::is_unrecoverable(result.error())) {
            run->halted->store(true);
        }
        // The index lets download_all sort failures back into list order.
        failures->add(index, Failure{std::move(entry), result.error()});
        co_return;
    }
    report_file_completed(emitter, *run, entry.path);
}

std::string describe(std::exception_ptr err) {
    try {
        std::rethrow_exception(err);
    } catch (const std::exception& e) {
        return std::string("task failed: ") + e.what();
    } catch (...) {
        return "task failed";
    }
}

// The count is the number of failures; path and error describe the one chosen to stand for them.
LauncherError failures_error(std::uint64_t count, const std::string& path, const LauncherError& error) {
    return LauncherError::download_failures(count, path + ": " + errors::describe_error(error));
}

// The download ends at once: no pause, no further attempt, no phase 2.
void log_stop(const std::string& path, const LauncherError& error) {
    log::error(TARGET, "download stopped, no retry can cure {}: {}", path, errors::describe_error(error));
}

LauncherError final_error(const std::filesystem::path& game_dir,
                          const std::vector<std::pair<std::string, LauncherError>>& failures) {
    // Counts the failures the system refused and remembers the first such path; `failures` must
    // not be empty.
    std::uint64_t denied = 0;
    const std::string* first_denied = nullptr;
    for (const auto& [path, error] : failures) {
        if (error.code == ErrorCode::AccessDenied) {
            if (first_denied == nullptr) {
                first_denied = &path;
            }
            ++denied;
        }
    }
    if (first_denied != nullptr) {
        // Any refusal makes the answer name the processes using the folder, joined as "a, b". When
        // none are found, the answer is the refused count and first refused path.
        auto processes = install_guard::find_processes_using(game_dir);
        if (!processes.empty()) {
            std::string joined;
            for (const auto& name : processes) {
                joined += joined.empty() ? name : ", " + name;
            }
            return LauncherError::game_files_in_use(joined);
        }
        return LauncherError::files_locked(denied, *first_denied);
    }
    // No refusal: the first failure in list order stands for all, with the total count.
    const auto& [path, error] = failures.front();
    return failures_error(failures.size(), path, error);
}

} // namespace

http::ClientSettings download_client_settings() {
    return config::with_trust(http::ClientSettings::for_downloads());
}

runtime::Task<Result<void>> download_all(bridge::Emitter& emitter, const files::InstallLock& lock,
                                         std::vector<manifest::FileEntry> files, const ListedPaths& listed,
                                         runtime::SharedFlag cancel_requested) {
    const std::filesystem::path& game_dir = lock.game_dir();
    // The folder is checked on a blocking thread before any client, counter or reporter exists, so
    // this early return has no reporter to wait for.
    if (auto in_place = co_await runtime::blocking([&lock] { return lock.check_in_place(); }); !in_place) {
        co_return Unexpected(in_place.error());
    }
    // When the download settings cannot build a client, the request settings are tried, then a
    // default client.
    auto built = http::Client::build(download_client_settings());
    if (!built) {
        built = http::Client::build(config::with_trust(http::ClientSettings::for_requests()));
    }
    http::Client client = built ? std::move(*built) : http::Client();

    auto run = std::make_shared<DownloadRun>();
    run->cancel_requested = cancel_requested;
    for (const auto& entry : files) {
        run->total_bytes += entry.size;
    }
    run->files_total = files.size();
    // Bytes already on disk from earlier attempts start the counter, so resumed downloads do not
    // show progress from zero.
    run->bytes_done = co_await runtime::blocking([&lock, &files] { return bytes_on_disk(lock.fd(), files); });
    log::info(TARGET, "download_all: {} fichiers, {} bytes", run->files_total, run->total_bytes);

    auto ex = co_await asio::this_coro::executor;
    // The semaphore starts at 0 and is released however the reporter ends (its exception is
    // ignored). Acquiring it later waits for the reporter to finish.
    auto reporter_done = std::make_shared<runtime::Semaphore>(0);
    asio::co_spawn(ex, progress_reporter(emitter, run),
                   [reporter_done](std::exception_ptr) { reporter_done->release(); });

    auto temp_locks = std::make_shared<TemporaryFileLocks>();
    auto ended = std::make_shared<Phase1Failures>();
    // Each file's task is made only when a place frees up: a frame per running download, not per file.
    // Named locals, moved in (GCC 12 rule).
    std::function<runtime::Task<void>(std::size_t)> start = [&emitter, &client, &lock, &listed, &run,
                                                             &temp_locks, &ended, &files](std::size_t index) {
        return download_one_task(emitter, client, lock, listed, run, temp_locks, ended, index, files[index]);
    };
    std::function<void(std::size_t, std::exception_ptr)> on_exception =
        [ended](std::size_t index, std::exception_ptr err) { ended->add(index, describe(err)); };
    co_await runtime::run_bounded(files.size(), MAX_PARALLEL_DOWNLOADS, std::move(start),
                                  std::move(on_exception));
    // A folder moved away under the run ends it: no file's own failure is the story then.
    if (lock.moved()) {
        run->finished.store(true);
        co_await reporter_done->acquire();
        co_return Unexpected(errors::from_errno(ESTALE));
    }

    // Read once all phase-1 tasks are done, so its value no longer changes.
    const bool halted = run->halted->load();
    std::sort(ended->ended.begin(), ended->ended.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Failure> phase1;
    for (auto& [index, outcome] : ended->ended) {
        if (auto* failed = std::get_if<Failure>(&outcome)) {
            // Downloads stopped by another file's failure have nothing of their own to report.
            if (!halted || failed->error.code != ErrorCode::Cancelled) {
                log::warn(TARGET, "phase 1 fail for {}: {}", failed->entry.path,
                          errors::describe_error(failed->error));
            }
            phase1.push_back(std::move(*failed));
        } else {
            const auto& reason = std::get<std::string>(outcome);
            log::error(TARGET, "join error: {}", reason);
            // A task that threw has no entry to report, so a placeholder path with size 0 stands
            // for it.
            phase1.push_back(Failure{manifest::FileEntry{"<unknown>", 0, ""}, LauncherError::other(reason)});
        }
    }
    // Its contents were moved into phase1; this frees the record.
    ended.reset();

    // The failure that ended the download at once, when one did: it is the one reported.
    std::optional<Failure> stopped_by;
    // Only when halted: the first unrecoverable failure in list order becomes the reported one.
    for (const auto& failed : phase1) {
        if (halted && files::is_unrecoverable(failed.error)) {
            stopped_by = failed;
            log_stop(failed.entry.path, failed.error);
            break;
        }
    }

    std::vector<std::pair<std::string, LauncherError>> failures;
    // Phase 2 runs only when phase 1 left failures and none halted the run.
    if (!phase1.empty() && !stopped_by) {
        log::info(TARGET, "phase 2: retrying {} failed files", phase1.size());
        for (auto& failed : phase1) {
            // After a cancel or an unrecoverable failure, each remaining file is recorded as
            // Cancelled without an attempt.
            if (cancel_requested->load() || stopped_by) {
                failures.emplace_back(failed.entry.path, LauncherError::cancelled());
                continue;
            }
            // A folder no longer in place stops phase 2 before the next file.
            if (!co_await runtime::blocking([&lock] { return lock.check_in_place(); })) {
                break;
            }
            run->active_paths.add(failed.entry.path);
            auto result = co_await download_file(client, lock, listed, failed.entry, run->bytes_done,
                                                 cancel_requested, PHASE2_BASE_DELAY_MS, ATTEMPTS);
            run->active_paths.remove(failed.entry.path);
            if (result) {
                report_file_completed(emitter, *run, failed.entry.path);
            } else {
                log::error(TARGET, "phase 2 fail for {}: {}", failed.entry.path,
                           errors::describe_error(result.error()));
                failures.emplace_back(failed.entry.path, result.error());
                if (files::is_unrecoverable(result.error())) {
                    // Setting stopped_by turns every later file of the loop into a Cancelled
                    // entry.
                    stopped_by = Failure{failed.entry, result.error()};
                    log_stop(failed.entry.path, result.error());
                }
            }
        }
    }

    // Every path after this point has stopped and awaited the reporter.
    run->finished.store(true);
    co_await reporter_done->acquire();

    if (lock.moved()) {
        co_return Unexpected(errors::from_errno(ESTALE));
    }
    if (stopped_by) {
        // Stopped in phase 1, failures is empty, so the count is phase 1's. With 3 phase-1
        // failures, one of them unrecoverable, the error says 3. Stopped in phase 2, the count
        // includes the files marked Cancelled after the stop.
        const std::size_t count = failures.empty() ? phase1.size() : failures.size();
        co_return Unexpected(failures_error(count, stopped_by->entry.path, stopped_by->error));
    }
    if (failures.empty()) {
        co_return Result<void>{};
    }
    auto error =
        co_await runtime::blocking([&game_dir, &failures] { return final_error(game_dir, failures); });
    co_return Unexpected(std::move(error));
}

} // namespace app_lib::download
