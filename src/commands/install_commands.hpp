#pragma once

// check_updates and reset_local_state; start_download lives with the download task.

#include "commands/app_state.hpp"
#include "errors/launcher_error.hpp"
#include "manifest/manifest.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/json/writer.hpp"
#include "platform/runtime/runtime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::commands {

// The answer of check_updates; `total_bytes` is the sum of the sizes of `files_to_download`.
struct UpdateCheckResult {
    std::optional<std::string> local_version;
    std::string remote_version;
    bool up_to_date = false;
    std::vector<manifest::FileEntry> files_to_download;
    std::uint64_t total_bytes = 0;
    std::vector<std::string> manifest_paths;
};
// Its compact JSON, keys in the order above, written without a tree (the answer of the command).
std::string to_json_text(const UpdateCheckResult& result);

// `full_verify` unset (absent or null) behaves as false.
runtime::Task<Result<UpdateCheckResult>> check_updates(AppState& state, bridge::Emitter& emitter,
                                                       std::optional<bool> full_verify);
runtime::Task<void> reset_local_state();

} // namespace app_lib::commands
