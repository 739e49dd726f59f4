#include "lib/invoke_handler.hpp"

#include "commands/game_commands.hpp"
#include "commands/download_task.hpp"
#include "commands/install_commands.hpp"
#include "commands/preference_commands.hpp"
#include "commands/system_commands.hpp"
#include "commands/update_commands.hpp"
#include "platform/json/reader.hpp"
#include "platform/runtime/runtime.hpp"
#include "settings/settings.hpp"

#include <array>
#include <expected>
#include <fmt/format.h>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::lib {

namespace {

using commands::AppState;
using nlohmann::json;
using runtime::Task;

// An argument rejection: a plain string, not a LauncherError.
using ArgResult = std::expected<json, std::string>;

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Finds `key` in the call's arguments, with the rejections for raw bytes and a missing member.
ArgResult member(const Call& call, std::string_view key) {
    if (!call.args) {
        return std::unexpected(invalid_args(
            key, call.command,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        call.command, key)));
    }
    const json& args = *call.args;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end()) {
            return *it;
        }
    }
    return std::unexpected(invalid_args(
        key, call.command, fmt::format("command {} missing required key {}", call.command, key)));
}

// Decodes the member `key` with the JSON reader; its description of a mismatch is the reason.
template <class T> std::expected<T, std::string> decode_arg(const Call& call, std::string_view key) {
    auto value = member(call, key);
    if (!value) {
        return std::unexpected(value.error());
    }
    auto decoded = app_lib::json::read_value<T>(*value);
    if (!decoded) {
        return std::unexpected(invalid_args(key, call.command, decoded.error().text()));
    }
    return std::move(*decoded);
}

std::expected<std::string, std::string> decode_string(const Call& call, std::string_view key) {
    return decode_arg<std::string>(call, key);
}

std::expected<bool, std::string> decode_bool(const Call& call, std::string_view key) {
    return decode_arg<bool>(call, key);
}

std::expected<std::vector<std::string>, std::string> decode_string_list(const Call& call,
                                                                        std::string_view key) {
    return decode_arg<std::vector<std::string>>(call, key);
}

// `fullVerify`: absent, null or a non-object argument is unset (the body treats it as false but logs it
// as None).
std::expected<std::optional<bool>, std::string> decode_optional_bool(const Call& call, std::string_view key) {
    if (!call.args || !call.args->is_object()) {
        return std::nullopt;
    }
    auto it = call.args->find(key);
    if (it == call.args->end() || it->is_null()) {
        return std::nullopt;
    }
    auto value = decode_bool(call, key);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return *value;
}

// What a call settles with: compact JSON text, or the rejection value (a LauncherError object, or
// the dispatcher's own text for argument errors).
using Answer = std::expected<std::string, json>;

Answer from_result(Result<std::string> result) {
    if (result) {
        return std::move(*result);
    }
    return std::unexpected(errors::serialize_error(result.error()));
}

void settle(bridge::Responder& responder, Answer answer) {
    if (answer) {
        responder.resolve(std::move(*answer));
    } else {
        responder.reject(std::move(answer.error()));
    }
}

// Runs an asynchronous body on the runtime; the call travels with the task.
void run_async(std::shared_ptr<bridge::Responder> responder, std::function<Task<Answer>()> body) {
    runtime::spawn([](std::shared_ptr<bridge::Responder> r, std::function<Task<Answer>()> b) -> Task<void> {
        settle(*r, co_await b());
    }(std::move(responder), std::move(body)));
}

Task<Answer> answer_of(Task<Result<std::string>> body) {
    co_return from_result(co_await std::move(body));
}

// The first argument that failed to decode, in argument order.
template <class... Decoded>
std::optional<std::string> first_failure(const std::expected<Decoded, std::string>&... d) {
    std::optional<std::string> failure;
    ((failure = failure ? failure : (d ? std::nullopt : std::optional<std::string>(d.error()))), ...);
    return failure;
}

using Handler = std::function<void(const AppContext&, Call&)>;

struct Entry {
    std::string_view name;
    Handler handler;
};

const std::vector<Entry>& table() {
    static const std::vector<Entry> entries = {
        {"open_url",
         [](const AppContext& app, Call& call) {
             auto url = decode_string(call, "url");
             if (auto failure = first_failure(url)) {
                 settle(*call.responder, std::unexpected(json(*failure)));
                 return;
             }
             auto opened = commands::open_url(app.shell.opener, *url);
             settle(*call.responder,
                    from_result(opened ? Result<std::string>("null") : Unexpected(opened.error())));
         }},
        {"get_theme",
         [](const AppContext&, Call& call) {
             run_async(call.responder, [] { return answer_of(commands::get_theme()); });
         }},
        {"set_theme",
         [](const AppContext&, Call& call) {
             run_async(call.responder, [call]() -> Task<Answer> {
                 auto theme = decode_string(call, "theme");
                 if (auto failure = first_failure(theme)) {
                     co_return std::unexpected(json(*failure));
                 }
                 co_return from_result(co_await commands::set_theme(*theme));
             });
         }},
        {"get_sound",
         [](const AppContext&, Call& call) {
             run_async(call.responder, [] { return answer_of(commands::get_sound()); });
         }},
        {"set_sound",
         [](const AppContext&, Call& call) {
             run_async(call.responder, [call]() -> Task<Answer> {
                 auto enabled = decode_bool(call, "enabled");
                 // Any number, to the nearest 32-bit float (an infinity beyond its range).
                 auto volume =
                     enabled ? decode_arg<float>(call, "volume") : std::expected<float, std::string>(0.0F);
                 if (auto failure = first_failure(enabled, volume)) {
                     co_return std::unexpected(json(*failure));
                 }
                 co_return from_result(co_await commands::set_sound(*enabled, *volume));
             });
         }},
        {"get_locale",
         [](const AppContext&, Call& call) {
             run_async(call.responder, [] { return answer_of(commands::get_locale()); });
         }},
        {"set_locale",
         [](const AppContext&, Call& call) {
             run_async(call.responder, [call]() -> Task<Answer> {
                 auto locale = decode_string(call, "locale");
                 if (auto failure = first_failure(locale)) {
                     co_return std::unexpected(json(*failure));
                 }
                 co_return from_result(co_await commands::set_locale(*locale));
             });
         }},
        {"launch_game",
         [](const AppContext& app, Call& call) {
             run_async(call.responder, [&state = app.state, &emitter = app.shell.emitter] {
                 return answer_of(commands::launch_game(state, emitter));
             });
         }},
        {"check_updates",
         [](const AppContext& app, Call& call) {
             run_async(call.responder,
                       [call, &state = app.state, &emitter = app.shell.emitter]() -> Task<Answer> {
                           auto full = decode_optional_bool(call, "fullVerify");
                           if (auto failure = first_failure(full)) {
                               co_return std::unexpected(json(*failure));
                           }
                           co_return from_result(co_await commands::check_updates(state, emitter, *full));
                       });
         }},
        {"get_os_locale",
         [](const AppContext&, Call& call) { call.responder->resolve(commands::get_os_locale()); }},
        {"start_download",
         [](const AppContext& app, Call& call) {
             run_async(call.responder,
                       [call, &state = app.state, &emitter = app.shell.emitter]() -> Task<Answer> {
                           auto files = decode_arg<std::vector<manifest::FileEntry>>(call, "files");
                           auto paths = files ? decode_string_list(call, "manifestPaths")
                                              : std::expected<std::vector<std::string>, std::string>();
                           auto version = paths ? decode_string(call, "version")
                                                : std::expected<std::string, std::string>();
                           if (auto failure = first_failure(files, paths, version)) {
                               co_return std::unexpected(json(*failure));
                           }
                           co_return from_result(
                               co_await commands::start_download_checked(state, emitter, *files, *paths, *version));
                       });
         }},
        {"cancel_download",
         [](const AppContext& app, Call& call) {
             commands::cancel_download(app.state);
             call.responder->resolve("null");
         }},
        {"game_is_running",
         [](const AppContext& app, Call& call) {
             call.responder->resolve(commands::game_is_running(app.state));
         }},
        {"get_environment",
         [](const AppContext&, Call& call) { call.responder->resolve(commands::get_environment()); }},
        {"get_os_platform",
         [](const AppContext&, Call& call) { call.responder->resolve(commands::get_os_platform()); }},
        {"get_error_report",
         [](const AppContext&, Call& call) { call.responder->resolve(commands::get_error_report()); }},
        {"reset_local_state",
         [](const AppContext&, Call& call) {
             run_async(call.responder, [] { return answer_of(commands::reset_local_state()); });
         }},
        {"get_launch_options",
         [](const AppContext&, Call& call) {
             run_async(call.responder, [] { return answer_of(commands::get_launch_options()); });
         }},
        {"set_launch_options",
         [](const AppContext&, Call& call) {
             run_async(call.responder, [call]() -> Task<Answer> {
                 auto opts = decode_arg<settings::LaunchOptions>(call, "opts");
                 if (auto failure = first_failure(opts)) {
                     co_return std::unexpected(json(*failure));
                 }
                 co_return from_result(co_await commands::set_launch_options(*opts));
             });
         }},
        {"check_launcher_update",
         [](const AppContext& app, Call& call) {
             run_async(call.responder,
                       [&state = app.state] { return answer_of(commands::check_launcher_update(state)); });
         }},
        {"install_launcher_update",
         [](const AppContext& app, Call& call) {
             run_async(call.responder, [call, &state = app.state, &exit = app.shell.exit]() -> Task<Answer> {
                 auto info = decode_arg<updater::LauncherUpdate>(call, "info");
                 if (auto failure = first_failure(info)) {
                     co_return std::unexpected(json(*failure));
                 }
                 co_return from_result(co_await commands::install_launcher_update(state, exit, std::move(*info)));
             });
         }},
    };
    return entries;
}

} // namespace

bool invoke_handler(const AppContext& app, Call call) {
    for (const auto& entry : table()) {
        if (entry.name == call.command) {
            entry.handler(app, call);
            return true;
        }
    }
    return false;
}

std::string command_not_found(const std::string& name) {
    return fmt::format("Command {} not found", name);
}

} // namespace app_lib::lib
