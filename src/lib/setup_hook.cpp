/*
 * Finds the log folder from the application identifier and attaches logging there; a missing home
 * folder becomes the error text.
 */
#include "lib/setup_hook.hpp"

#include "app_config.hpp"
#include "platform/log/log.hpp"

namespace app_lib::lib {

std::expected<void, std::string> setup_hook(shell::App&) {
    auto folder = log::log_folder(config::APP_IDENTIFIER);
    if (!folder) {
        return std::unexpected(std::string("no home folder for the log folder"));
    }
    return log::attach(*folder);
}

} // namespace app_lib::lib
