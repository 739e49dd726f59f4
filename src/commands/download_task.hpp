#pragma once

#include "commands/app_state.hpp"
#include "files/install_lock.hpp"
#include "manifest/manifest.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/bridge/events.hpp"
#include "platform/runtime/runtime.hpp"

#include <string>
#include <vector>

namespace app_lib::commands {

// The download-error event of a failed run: the error's code, message and data.
bridge::events::DownloadError download_error_event(const LauncherError& error);

// The background task behind start_download: downloads, then clears download_in_progress, then either
// emits download-error, or cleans orphans, records the version and emits download-complete. It holds
// the installation's lock from start to end and releases it before either event.
runtime::Task<void> download_task(bridge::Emitter& emitter, files::InstallLock lock,
                                  std::vector<manifest::FileEntry> files,
                                  std::vector<std::string> manifest_paths, std::string version,
                                  SharedFlag cancel_requested, SharedFlag download_in_progress);

// Checks the game folder (processes, write test), claims download_in_progress, takes the installation's
// lock (DOWNLOAD_IN_PROGRESS when another launcher holds it) and starts the task.
runtime::Task<Result<void>> start_download_checked(AppState& state, bridge::Emitter& emitter,
                                                   std::vector<manifest::FileEntry> files,
                                                   std::vector<std::string> manifest_paths,
                                                   std::string version);

// Whether this launcher's download runs: a page loaded again (its process had ended) shows it instead
// of checking, since its check would meet the download's own lock.
bool download_is_running(AppState& state);

} // namespace app_lib::commands
