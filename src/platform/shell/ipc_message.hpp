#pragma once

// One page call as the IPC bridge receives it: a JSON object with a string `cmd` and an optional
// `args` member. Kept free of the toolkit so it can be exercised without a display.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace app_lib::shell {

struct IpcMessage {
    std::string command;
    // The `args` member, or an empty object when it is absent or null.
    nlohmann::json args;
};

// The arguments are moved out of the parsed message, never copied: a page can nest them far deeper
// than any reader accepts, and a recursive copy would run out of stack before the reader's limit
// refuses them. Answers the rejection text for anything that is not such an object.
std::expected<IpcMessage, std::string> parse_ipc_message(std::string_view text);

} // namespace app_lib::shell
