#pragma once

// The command dispatcher: the single entry for the launcher's own page commands.

#include "commands/app_state.hpp"
#include "platform/bridge/bridge.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace app_lib::lib {

struct Call {
    std::string command;
    // The page's argument object; empty when the page sent raw bytes.
    std::optional<nlohmann::json> args;
    std::shared_ptr<bridge::Responder> responder;
};

struct AppContext {
    commands::AppState& state;
    bridge::Shell shell;
};

// Answers false, leaving the responder untouched, when the name is not a command of the table.
// Otherwise the responder is used exactly once: now for immediate commands, later for the others.
bool invoke_handler(const AppContext& app, Call call);

// The shell's rejection text for a name the dispatcher does not know.
std::string command_not_found(const std::string& name);

} // namespace app_lib::lib
