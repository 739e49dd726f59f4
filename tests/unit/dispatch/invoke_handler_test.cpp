/*
 * Drives invoke_handler through a fixture that wires a fresh AppState and recording emitter,
 * opener and exit into an AppContext, and runs one Call at a time against a recording responder.
 * The tests check that names match exactly, that every name in the command table is taken, and
 * that argument failures come back as quoted texts naming the key and the command. They also check
 * that arguments nested past the reader's limit are refused, directly and after parse_ipc_message,
 * and that start_download refuses paths outside the game folder without marking a download as
 * running. Answers are compared as the responder's text: "ok " or "err " followed by JSON.
 */
#include "lib/invoke_handler.hpp"
#include "platform/shell/ipc_message.hpp"
#include "platform/text/debug_quoted.hpp"
#include "support/fake_shell.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace {

using app_lib::lib::Call;
using nlohmann::json;

class Dispatcher : public ::testing::Test {
  protected:
    app_lib::commands::AppState state;
    ql_test::RecordingEmitter emitter;
    ql_test::RecordingOpener opener;
    ql_test::RecordingExit exit;
    // Members are initialised in the order they are declared, so state and the three recorders
    // already exist when app takes them.
    app_lib::lib::AppContext app{state, {emitter, opener, exit}};

    // Runs one call; answers "unknown" when the dispatcher does not take the name.
    std::string run(const std::string& command, std::optional<json> args = json::object()) {
        // Shared, so the call can keep the responder while the test waits on it.
        auto responder = std::make_shared<ql_test::RecordingResponder>();
        // A false return means the name was not taken, and then nothing may have answered the
        // responder.
        if (!app_lib::lib::invoke_handler(app, Call{command, std::move(args), responder})) {
            EXPECT_EQ(responder->settle_count(), 0);
            return "unknown";
        }
        // Blocks until the handler settles; exactly one answer per handled call is required.
        auto text = responder->wait();
        EXPECT_EQ(responder->settle_count(), 1) << command;
        return text;
    }
};

TEST_F(Dispatcher, NamesMatchExactly) {
    // Differs from a real name by case, a trailing space, one letter short or long, or is empty or
    // made up.
    for (const char* name :
         {"Get_os_platform", "get_os_platform ", "get_os_platfor", "get_os_platforms", "", "nope"}) {
        EXPECT_EQ(run(name), "unknown") << name;
    }
    EXPECT_EQ(app_lib::lib::command_not_found("nope"), "Command nope not found");
}

TEST_F(Dispatcher, EveryCommandOfTheTableIsKnown) {
    const char* names[] = {"open_url",
                           "get_theme",
                           "set_theme",
                           "get_sound",
                           "set_sound",
                           "get_locale",
                           "set_locale",
                           "launch_game",
                           "check_updates",
                           "get_os_locale",
                           "start_download",
                           "cancel_download",
                           "game_is_running",
                           "download_is_running",
                           "get_environment",
                           "get_os_platform",
                           "get_error_report",
                           "reset_local_state",
                           "get_launch_options",
                           "set_launch_options",
                           "check_launcher_update",
                           "install_launcher_update"};
    for (const char* name : names) {
        // Raw bytes where arguments are needed, or a plain answer: either way the name is taken.
        EXPECT_NE(run(name, std::nullopt), "unknown") << name;
    }
}

// An empty args value stands for a bytes payload rather than JSON, which commands with keys
// refuse.
struct RejectionCase {
    const char* command;
    std::optional<json> args;
    const char* expected;
};

// An array is read as missing the key rather than as a type error. The snake_case manifest_paths
// is not accepted for manifestPaths, and files is checked before it. A wrongly typed value gets a
// type message that quotes the value.
TEST_F(Dispatcher, ArgumentRejectionsAreTexts) {
    const RejectionCase cases[] = {
        {"set_theme", std::nullopt,
         R"(err "invalid args `theme` for command `set_theme`: command set_theme expected a value for key theme but the IPC call used a bytes payload")"},
        {"set_theme", json::object(),
         R"(err "invalid args `theme` for command `set_theme`: command set_theme missing required key theme")"},
        {"set_theme", json::array(),
         R"(err "invalid args `theme` for command `set_theme`: command set_theme missing required key theme")"},
        {"set_sound", json{{"volume", 0.5}},
         R"(err "invalid args `enabled` for command `set_sound`: command set_sound missing required key enabled")"},
        {"start_download",
         json{{"files", json::array()}, {"manifest_paths", json::array()}, {"version", "1"}},
         R"(err "invalid args `manifestPaths` for command `start_download`: command start_download missing required key manifestPaths")"},
        {"open_url", json{{"url", 5}},
         R"(err "invalid args `url` for command `open_url`: invalid type: integer `5`, expected a string")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.command, c.args), c.expected) << c.command;
    }
}

// The URL text reaches the opener as it is, spaces included. An opener failure becomes an error
// object with code OTHER and the opener's text as message.
TEST_F(Dispatcher, OpenUrlPassesTheTextUnchecked) {
    EXPECT_EQ(run("open_url", json{{"url", " not a url "}}), "ok null");
    ASSERT_EQ(opener.opened.size(), 1U);
    EXPECT_EQ(opener.opened[0], " not a url ");
    opener.failure = "no handler";
    EXPECT_EQ(run("open_url", json{{"url", "x"}}),
              R"(err {"code":"OTHER","data":null,"message":"no handler"})");
}

// cancel_download sets the flag even when no download runs. The two query commands just read their
// atomic flags, so storing to them flips the answers.
TEST_F(Dispatcher, CancelSetsTheFlagWhetherOrNotADownloadRuns) {
    EXPECT_EQ(run("cancel_download"), "ok null");
    EXPECT_TRUE(state.cancel_requested->load());
    EXPECT_EQ(run("game_is_running"), "ok false");
    state.game_running->store(true);
    EXPECT_EQ(run("game_is_running"), "ok true");
    EXPECT_EQ(run("download_is_running"), "ok false");
    state.download_in_progress->store(true);
    EXPECT_EQ(run("download_is_running"), "ok true");
}

// Arguments nested far deeper than the reader's limit, as text: building them as values in the test
// would copy them.
constexpr std::size_t DEEP = 20000;
std::string deep_array() {
    // DEEP opening brackets followed by DEEP closing ones: one empty array nested 20000 levels
    // deep.
    return std::string(DEEP, '[') + std::string(DEEP, ']');
}

TEST_F(Dispatcher, DeeplyNestedArgumentsAreRefusedCleanly) {
    const std::pair<std::string, std::string> cases[] = {
        {"open_url", R"(err "invalid args `url` for command `open_url`: recursion limit exceeded")"},
        {"set_theme", R"(err "invalid args `theme` for command `set_theme`: recursion limit exceeded")"},
        {"check_updates",
         R"(err "invalid args `fullVerify` for command `check_updates`: recursion limit exceeded")"},
        {"start_download",
         R"(err "invalid args `files` for command `start_download`: recursion limit exceeded")"},
    };
    for (const auto& [command, rejection] : cases) {
        // Picks the single key each command reads, so the deep value lands where decoding must
        // reach it.
        const std::string key = command == "open_url"        ? "url"
                                : command == "set_theme"     ? "theme"
                                : command == "check_updates" ? "fullVerify"
                                                             : "files";
        EXPECT_EQ(run(command, json::parse("{\"" + key + "\":" + deep_array() + "}")), rejection);
    }
    // A command without arguments ignores whatever the object holds.
    EXPECT_EQ(run("get_os_platform", json::parse(R"({"x":)" + deep_array() + "}")), R"(ok "linux")");
}

// The shell's IPC path: the message is parsed and its arguments handed on without a copy.
TEST_F(Dispatcher, DeeplyNestedArgumentsThroughTheIpcMessage) {
    auto message =
        app_lib::shell::parse_ipc_message(R"({"cmd":"set_locale","args":{"locale":)" + deep_array() + "}}");
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->command, "set_locale");
    // The args are moved on, so the deep tree is handed to the handler without a copy.
    EXPECT_EQ(run(message->command, std::move(message->args)),
              R"(err "invalid args `locale` for command `set_locale`: recursion limit exceeded")");

    auto bare = app_lib::shell::parse_ipc_message(R"({"cmd":"get_environment","args":null})");
    ASSERT_TRUE(bare.has_value());
    // A null args member becomes an empty object, which commands without keys accept.
    EXPECT_EQ(bare->args, json::object());
    // Empty text, a non-object, a non-string cmd and a missing cmd all get the same single error
    // text.
    for (const char* broken : {"", "[]", R"({"cmd":5})", R"({"args":{}})"}) {
        auto refused = app_lib::shell::parse_ipc_message(broken);
        ASSERT_FALSE(refused.has_value()) << broken;
        EXPECT_EQ(refused.error(), "invalid IPC message: expected an object with a string `cmd`");
    }
}

TEST_F(Dispatcher, BuildConstants) {
    EXPECT_EQ(run("get_environment"), R"(ok "prod")");
    EXPECT_EQ(run("get_os_platform"), R"(ok "linux")");
}

} // namespace

namespace {

TEST_F(Dispatcher, StartDownloadRefusesFilesThatNameNoFileInsideTheGameFolder) {
    for (const std::string& path :
         {std::string(""), std::string("a/.."), std::string("Quarvelin.sh\0x", 14)}) {
        const json args{
            {"files", json::array({json{{"path", path}, {"size", 24}, {"sha256", std::string(64, '0')}}})},
            {"manifestPaths", json::array()},
            {"version", "1"}};
        // The refusal quotes the path with debug_quoted, so the NUL shows up in escaped form; the
        // handler's answer is that text as a JSON string after "err ".
        const std::string text = "invalid args `files` for command `start_download`: invalid value: string " +
                                 app_lib::text::debug_quoted(path) +
                                 ", expected a path naming a file inside the game folder";
        EXPECT_EQ(run("start_download", args), "err " + json(text).dump()) << path;
        // Refusing the arguments must happen before a download is marked as running.
        EXPECT_FALSE(state.download_in_progress->load());
    }
}

} // namespace
