/*
 * Runs the shell's own page operations. Every call is checked against the grant first, then
 * dispatched by exact name to the window, to the URL opener or to an immediate answer. Each path
 * settles the responder once, with JSON text or a rejection text. The argument helper rejects on
 * the responder itself, so callers only return when it answers nothing.
 */
#include "platform/shell/shell_ops.hpp"

#include "platform/json/writer.hpp"

#include <fmt/format.h>

namespace app_lib::shell {

namespace {

// A required string argument; the rejection mirrors the dispatcher's argument texts.
std::optional<std::string> string_arg(const nlohmann::json& args, std::string_view operation,
                                      std::string_view key, bridge::Responder& responder) {
    // Non-object args, such as an array, fall through to the rejection, just like a missing or
    // non-string key.
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end() && it->is_string()) {
            return it->get<std::string>();
        }
    }
    // For example, `plugin:opener|open_url` with {"url": 3} gets "invalid args `url` for command
    // `plugin:opener|open_url`: expected a string".
    responder.reject(fmt::format("invalid args `{}` for command `{}`: expected a string", key, operation));
    return std::nullopt;
}

} // namespace

bool is_shell_operation(std::string_view command) {
    // Only the prefix is checked; an unknown name such as "plugin:foo|bar" still comes here and is
    // refused by the grant or by the final branch.
    return command.starts_with("plugin:");
}

void run_shell_operation(const ShellOpContext& ctx, const std::string& operation, const nlohmann::json& args,
                         bridge::Responder& responder) {
    // The grant is checked before any argument is read, so an ungranted call gets the ACL text
    // even when its args are malformed.
    if (auto refused = check_permission(ctx.grant, ctx.window.label(), ctx.from_own_page, operation)) {
        responder.reject(*refused);
        return;
    }
    if (operation == "plugin:app|version") {
        // resolve takes JSON text, so the version is written as a quoted JSON string.
        responder.resolve(json::string_literal(ctx.app_version));
    } else if (operation == "plugin:event|listen" || operation == "plugin:event|unlisten") {
        // Every event reaches the page; its own registry decides which handlers run.
        if (string_arg(args, operation, "event", responder)) {
            // When string_arg answers nothing it has already rejected, so the responder stays
            // settled once.
            responder.resolve("null");
        }
    } else if (operation == "plugin:window|minimize") {
        ctx.window.minimize();
        responder.resolve("null");
    } else if (operation == "plugin:window|close") {
        // Answer first: closing ends the loop, after which the page is gone.
        responder.resolve("null");
        ctx.window.close();
    } else if (operation == "plugin:window|start_dragging") {
        ctx.window.start_dragging();
        responder.resolve("null");
    } else if (operation == "plugin:window|toggle_maximize") {
        ctx.window.toggle_maximize();
        responder.resolve("null");
    } else if (operation == "plugin:opener|open_url") {
        auto url = string_arg(args, operation, "url", responder);
        if (!url) {
            return;
        }
        // Being granted open_url is not enough: the URL must also match the opener scope.
        if (!url_in_opener_scope(ctx.grant, *url)) {
            responder.reject(not_allowed_to_open(*url));
            return;
        }
        // An empty answer from the opener means success; any other text goes to the page as the
        // rejection.
        std::string failure = ctx.opener.open(*url);
        if (failure.empty()) {
            responder.resolve("null");
        } else {
            responder.reject(failure);
        }
    } else {
        // Granted but not offered by this shell.
        responder.reject(not_allowed_by_acl(operation));
    }
}

} // namespace app_lib::shell
