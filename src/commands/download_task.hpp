#pragma once

#include "commands/app_state.hpp"
#include "manifest/manifest.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/runtime/runtime.hpp"

#include <string>
#include <vector>

namespace app_lib::commands {

// The background task behind start_download: downloads, then clears download_in_progress, then either
// emits download-error, or cleans orphans, records the version and emits download-complete.
runtime::Task<void> download_task(bridge::Emitter& emitter, std::vector<manifest::FileEntry> files,
                                  std::vector<std::string> manifest_paths, std::string version,
                                  SharedFlag cancel_requested, SharedFlag download_in_progress);

// Checks the game folder (processes, write test), claims download_in_progress and starts the task.
runtime::Task<Result<void>> start_download_checked(AppState& state, bridge::Emitter& emitter,
                                                   std::vector<manifest::FileEntry> files,
                                                   std::vector<std::string> manifest_paths,
                                                   std::string version);

} // namespace app_lib::commands
