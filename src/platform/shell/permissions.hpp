#pragma once

// The grant that decides every page call of the shell's own operations ("plugin:<family>|<name>").
// The launcher's own commands are not subject to it.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::shell {

struct Grant {
    // Glob patterns of the window labels the grant applies to.
    std::vector<std::string> windows;
    // Operation names, e.g. "plugin:window|minimize".
    std::set<std::string, std::less<>> operations;
    // Glob patterns ("*" is any run of characters, "/" included) of the URLs the opener may open.
    std::vector<std::string> opener_allow;
};

// The rejection text when `operation` may not be called from that window, nothing when it may.
// Calls from anything but the application's own pages are always refused.
std::optional<std::string> check_permission(const Grant& grant, std::string_view window_label,
                                            bool from_own_page, std::string_view operation);

// Whether the opener's URL scope allows `url`.
bool url_in_opener_scope(const Grant& grant, std::string_view url);

std::string not_allowed_by_acl(std::string_view operation);
std::string not_allowed_to_open(std::string_view url);

} // namespace app_lib::shell
