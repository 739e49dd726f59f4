#pragma once

// check_updates and reset_local_state; start_download lives with the download task.

#include "commands/app_state.hpp"
#include "errors/launcher_error.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/runtime/runtime.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::commands {

// `full_verify` unset (absent or null) behaves as false.
runtime::Task<Result<std::string>> check_updates(AppState& state, bridge::Emitter& emitter,
                                                 std::optional<bool> full_verify);
runtime::Task<Result<std::string>> reset_local_state();

} // namespace app_lib::commands
