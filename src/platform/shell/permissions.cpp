/*
 * Decides page calls against a Grant by matching window labels and opener URLs with GLib's simple
 * glob and operation names exactly, and formats the refusal texts the callers send back.
 */
#include "platform/shell/permissions.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <glib.h>

namespace app_lib::shell {

namespace {

// An empty pattern list matches nothing, so a grant with no windows refuses every call.
bool matches_any(const std::vector<std::string>& patterns, std::string_view text) {
    // g_pattern_match_simple needs NUL-terminated text, which a string_view does not promise.
    std::string value(text);
    return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) {
        return g_pattern_match_simple(p.c_str(), value.c_str()) != FALSE;
    });
}

} // namespace

std::optional<std::string> check_permission(const Grant& grant, std::string_view window_label,
                                            bool from_own_page, std::string_view operation) {
    // All three must hold: a call from another origin is refused even when its window and
    // operation are granted. The transparent comparator lets the set look up the string_view
    // without building a string.
    if (from_own_page && matches_any(grant.windows, window_label) && grant.operations.contains(operation)) {
        return std::nullopt;
    }
    return not_allowed_by_acl(operation);
}

bool url_in_opener_scope(const Grant& grant, std::string_view url) {
    return matches_any(grant.opener_allow, url);
}

std::string not_allowed_by_acl(std::string_view operation) {
    return fmt::format("Command {} not allowed by ACL", operation);
}

// The second placeholder would name the program to open it with; the page never names one.
std::string not_allowed_to_open(std::string_view url) {
    return fmt::format("Not allowed to open url {}{}", url, "");
}

} // namespace app_lib::shell
