#pragma once

// The command dispatcher: the single entry for the launcher's own page commands.

#include "commands/app_state.hpp"
#include "platform/bridge/bridge.hpp"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::lib {

struct Call {
    std::string command;
    // The page's argument object; empty when the page sent raw bytes.
    std::optional<nlohmann::json> args;
    std::shared_ptr<bridge::Responder> responder;
    // Set by call_from_text: the argument object's text, and the members left out of `args` that are
    // read from it one element at a time.
    std::shared_ptr<const std::string> args_text{};
    std::vector<std::string> text_members{};
};

struct AppContext {
    commands::AppState& state;
    bridge::Shell shell;
};

// The call of a command whose argument object arrives as JSON text. A member the command reads as a
// list of records (the files of start_download) is not parsed into `args` but read from the text when
// the command decodes it, so a long list never exists as a tree; whatever the text, the command
// decodes the same values and refuses with the same texts as from the whole tree. Nothing when the
// text is not JSON; `args_text` is taken only when there is a call.
std::optional<Call> call_from_text(std::string command, std::string&& args_text,
                                   std::shared_ptr<bridge::Responder> responder);

// Answers false, leaving the responder untouched, when the name is not a command of the table.
// Otherwise the responder is used exactly once: now for immediate commands, later for the others.
bool invoke_handler(const AppContext& app, Call call);

// The shell's rejection text for a name the dispatcher does not know.
std::string command_not_found(const std::string& name);

} // namespace app_lib::lib
