/*
 * Splits one page call's JSON text into its command and its arguments.
 */
#include "platform/shell/ipc_message.hpp"

namespace app_lib::shell {

std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text) {
    // Parsing does not throw: malformed text gives a discarded value, which fails is_object and so
    // gets the rejection.
    nlohmann::json call = nlohmann::json::parse(text, nullptr, false);
    auto cmd = call.is_object() ? call.find("cmd") : call.end();
    if (!call.is_object() || cmd == call.end() || !cmd->is_string()) {
        return std::unexpected("invalid IPC message: expected an object with a string `cmd`");
    }
    IpcMessage message{std::move(cmd->get_ref<std::string&>()), nlohmann::json::object()};
    auto args = call.find("args");
    // A null `args` counts as absent and leaves the empty object.
    if (args != call.end() && !args->is_null()) {
        message.args = std::move(*args);
    }
    return message;
}

} // namespace app_lib::shell
