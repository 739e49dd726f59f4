/*
 * Dispatches page commands by name through one static table of registry entries, each pairing a
 * name and its argument keys with a handler. call_from_text turns a command's argument text into a
 * Call. For entries that list record members, it parses the object without those members and keeps
 * the text, so the handler later reads them from the text; otherwise the whole text becomes a
 * tree. invoke_handler finds the entry by name and hands it the call. member, optional_member and
 * read_from_text are how handlers locate argument values and learn whether a member must be read
 * from the kept text.
 */
#include "lib/invoke_handler.hpp"

#include "commands/download_task.hpp"
#include "commands/game_commands.hpp"
#include "commands/install_commands.hpp"
#include "commands/preference_commands.hpp"
#include "commands/system_commands.hpp"
#include "commands/update_commands.hpp"
#include "lib/command_registry.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <utility>
#include <vector>

namespace app_lib::lib {

namespace registry {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// An empty `args` means a bytes payload and gets its own reason text; a missing key, or args that
// are not an object, give the "missing required key" text.
std::expected<const nlohmann::json*, std::string> member(const Call& call, std::string_view key) {
    if (!call.args) {
        return std::unexpected(invalid_args(
            key, call.command,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        call.command, key)));
    }
    if (call.args->is_object()) {
        auto it = call.args->find(key);
        if (it != call.args->end()) {
            // The pointer points into call.args, so it is valid only while the call lives.
            return &*it;
        }
    }
    return std::unexpected(invalid_args(
        key, call.command, fmt::format("command {} missing required key {}", call.command, key)));
}

// A member holding JSON null counts as absent, just like a missing key or a non-object payload.
const nlohmann::json* optional_member(const Call& call, std::string_view key) {
    if (!call.args || !call.args->is_object()) {
        return nullptr;
    }
    auto it = call.args->find(key);
    return it == call.args->end() || it->is_null() ? nullptr : &*it;
}

// True only when call_from_text kept the text and left this key out of `args`.
bool read_from_text(const Call& call, std::string_view key) {
    return call.args_text &&
           std::find(call.text_members.begin(), call.text_members.end(), key) != call.text_members.end();
}

} // namespace registry

namespace {

using commands::AppState;
using registry::command;
using registry::in_order;
using std::optional;
using std::string;
using std::vector;

// clang-format off
// The preference commands all write settings.json: they go in_order, so they land as the page made them.
const std::vector<registry::Entry>& table() {
    // A function-local static, built once on first use; every lookup then scans it in order.
    static const std::vector<registry::Entry> entries = {
        command("open_url", {"url"}, [](const AppContext& app, string url) { return commands::open_url(app.shell.opener, url); }),
        in_order("get_theme", [](const AppContext&) { return commands::get_theme(); }),
        in_order("set_theme", {"theme"}, [](const AppContext&, string theme) { return commands::set_theme(std::move(theme)); }),
        in_order("get_sound", [](const AppContext&) { return commands::get_sound(); }),
        in_order("set_sound", {"enabled", "volume"}, [](const AppContext&, bool enabled, float volume) { return commands::set_sound(enabled, volume); }),
        in_order("get_locale", [](const AppContext&) { return commands::get_locale(); }),
        in_order("set_locale", {"locale"}, [](const AppContext&, string locale) { return commands::set_locale(std::move(locale)); }),
        command("launch_game", [](const AppContext& app) { return commands::launch_game(app.state, app.shell.emitter); }),
        command("check_updates", {"fullVerify"}, [](const AppContext& app, optional<bool> full) { return commands::check_updates(app.state, app.shell.emitter, full); }),
        command("get_os_locale", [](const AppContext&) { return commands::get_os_locale(); }),
        command("start_download", {"files", "manifestPaths", "version"}, [](const AppContext& app, vector<manifest::FileEntry> files, vector<string> paths, string version) { return commands::start_download_checked(app.state, app.shell.emitter, std::move(files), std::move(paths), std::move(version)); }),
        command("cancel_download", [](const AppContext& app) { commands::cancel_download(app.state); }),
        command("game_is_running", [](const AppContext& app) { return commands::game_is_running(app.state); }),
        command("download_is_running", [](const AppContext& app) { return commands::download_is_running(app.state); }),
        command("get_environment", [](const AppContext&) { return commands::get_environment(); }),
        command("get_os_platform", [](const AppContext&) { return commands::get_os_platform(); }),
        command("get_error_report", [](const AppContext&) { return commands::get_error_report(); }),
        command("reset_local_state", [](const AppContext&) { return commands::reset_local_state(); }),
        in_order("get_launch_options", [](const AppContext&) { return commands::get_launch_options(); }),
        in_order("set_launch_options", {"opts"}, [](const AppContext&, settings::LaunchOptions opts) { return commands::set_launch_options(std::move(opts)); }),
        command("check_launcher_update", [](const AppContext& app) { return commands::check_launcher_update(app.state); }),
        command("install_launcher_update", {"info"}, [](const AppContext& app, updater::LauncherUpdate info) { return commands::install_launcher_update(app.state, app.shell.exit, std::move(info)); }),
    };
    return entries;
}
// clang-format on

} // namespace

namespace {

// The reader's nesting limit, counted from the argument object: deeper texts take the plain path.
constexpr int TEXT_DEPTH_LIMIT = 128;

// The argument object parsed without the values of the members named in `lists`, and the names left
// out. Nothing when the text is not JSON, or when the lean reading might not read it exactly like the
// tree: a member left out twice or holding no array, a byte-order mark, nesting at the reader's limit.
struct WithoutLists {
    nlohmann::json args;
    std::vector<std::string> left_out;
};
std::optional<WithoutLists> parse_without_lists(const std::string& text,
                                                const std::vector<std::string_view>& lists) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    WithoutLists out;
    // Set once the lean reading must be given up: a left-out key seen twice, or its value not an
    // array.
    bool plain = false;
    int deepest = 0;
    // True between a left-out key and the first event of its value, so that event can be checked.
    bool value_next = false;
    using Event = nlohmann::json::parse_event_t;
    // Depth 1 is the argument object's own members. Returning false on a key event drops that key
    // and its value from the parsed result.
    auto keep = [&](int depth, Event event, nlohmann::json& parsed) {
        deepest = std::max(deepest, depth);
        if (value_next) {
            value_next = false;
            // A left-out member must hold an array; any other value sends the text to the plain
            // parse.
            plain = plain || event != Event::array_start;
        }
        if (depth != 1 || event != Event::key) {
            return true;
        }
        const auto& name = parsed.get_ref<const std::string&>();
        if (std::find(lists.begin(), lists.end(), name) == lists.end()) {
            return true;
        }
        // A repeated left-out name may make the two readings differ, so it forces the plain parse.
        plain = plain || std::find(out.left_out.begin(), out.left_out.end(), name) != out.left_out.end();
        out.left_out.push_back(name);
        value_next = true;
        return false;
    };
    // Exceptions are off, so malformed text yields a discarded value instead of throwing.
    out.args = nlohmann::json::parse(text, keep, false);
    // Depth is checked at the limit, not above it, so text at the reader's nesting limit also
    // takes the plain parse.
    if (out.args.is_discarded() || !out.args.is_object() || plain || deepest >= TEXT_DEPTH_LIMIT) {
        return std::nullopt;
    }
    return out;
}

} // namespace

std::optional<Call> call_from_text(std::string command, std::string&& args_text,
                                   std::shared_ptr<bridge::Responder> responder) {
    const registry::Entry* entry = nullptr;
    for (const auto& e : table()) {
        entry = e.name == command ? &e : entry;
    }
    // Only commands whose entry lists record members try the lean parse; the rest go straight to
    // the full parse.
    if (entry != nullptr && !entry->record_lists.empty()) {
        if (auto parsed = parse_without_lists(args_text, entry->record_lists)) {
            Call call{std::move(command), std::move(parsed->args), std::move(responder)};
            call.text_members = std::move(parsed->left_out);
            // The text is moved only on this path and is shared so the handler can read the
            // left-out lists from it later.
            call.args_text = std::make_shared<const std::string>(std::move(args_text));
            return call;
        }
    }
    // Reached for commands without record lists and whenever parse_without_lists refuses; the text
    // is then parsed whole.
    nlohmann::json args = nlohmann::json::parse(args_text, nullptr, false);
    if (args.is_discarded()) {
        return std::nullopt;
    }
    return Call{std::move(command), std::move(args), std::move(responder)};
}

// The first entry whose name matches receives the call; any later entries with the same name are
// never reached.
bool invoke_handler(const AppContext& app, Call call) {
    for (const auto& entry : table()) {
        if (entry.name == call.command) {
            entry.handler(app, std::move(call));
            return true;
        }
    }
    // No entry matched; the caller still owns answering the responder.
    return false;
}

std::string command_not_found(const std::string& name) {
    return fmt::format("Command {} not found", name);
}

} // namespace app_lib::lib
