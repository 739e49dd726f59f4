/*
 * Drives the launch commands through the real invoke_handler dispatcher, from the status query to
 * the game's exit event. The fixture points HOME and the install folder into a temporary
 * directory, so the settings file and the game script sit where the launcher looks for them. It
 * also records every emitted event. run sends one command with empty arguments and waits for its
 * textual answer.
 */
#include "lib/invoke_handler.hpp"
#include "recording_game.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ql_test::EnvGuard;
using ql_test::TempDir;
using ql_test::write_file;

// The page's road: game_is_running, launch_game, game-started, game_is_running, game-exited, through the
// real dispatcher, with the game folder and the launch options found the way the launcher finds them.
class GameCommands : public ::testing::Test {
  protected:
    // Members are built in declaration order: dir must exist before the guards and game_dir use
    // it, and the recorders before app takes them.
    TempDir dir;
    EnvGuard home{"HOME", (dir / "home").string()};
    // With XDG_DATA_HOME unset, the settings path written below falls under HOME.
    EnvGuard data_home{"XDG_DATA_HOME", std::nullopt};
    EnvGuard install{"QUARVELIN_INSTALL_DIR", (dir / "install").string()};
    fs::path game_dir = dir / "install/Game/data";
    app_lib::commands::AppState state;
    ql_test::RecordingEmitter emitter;
    ql_test::RecordingOpener opener;
    ql_test::RecordingExit exit;
    app_lib::lib::AppContext app{state, {emitter, opener, exit}};

    // Writing to the go fifo lets a script still waiting on it finish, so a failed test leaves no
    // game behind.
    void TearDown() override { ql_test::release_waiting_game(game_dir / "go"); }

    std::string run(const std::string& command) {
        auto responder = std::make_shared<ql_test::RecordingResponder>();
        EXPECT_TRUE(
            app_lib::lib::invoke_handler(app, app_lib::lib::Call{command, json::object(), responder}));
        // Answers read as "ok <json>" or "err <json>"; callers strip the four-character "err "
        // prefix before parsing the error.
        return responder->wait();
    }
};

TEST_F(GameCommands, LaunchWithSavedOptionsAndFollowTheGame) {
    write_file(dir / "home/.local/share/launcher/settings.json",
               R"({"launch_options": {"gpu_vendor": "nvidia", "disable_sound": true,
                   "custom_args": "-ExecCmds=\"r.ScreenPercentage 80\" -log"}})");
    write_file(game_dir / "Quarvelin.sh", std::string(ql_test::RECORDER) + "exit 7\n");
    ASSERT_EQ(::chmod((game_dir / "Quarvelin.sh").c_str(), 0755), 0);
    // The fifo keeps the script waiting until a line is written to it, so the game stays running
    // for the checks in between.
    ASSERT_EQ(::mkfifo((game_dir / "go").c_str(), 0600), 0);

    EXPECT_EQ(run("game_is_running"), "ok false");
    EXPECT_EQ(run("launch_game"), "ok null");
    EXPECT_EQ(emitter.wait_for("game-started"), "null");
    EXPECT_EQ(run("game_is_running"), "ok true");
    EXPECT_EQ(json::parse(run("launch_game").substr(4))["code"], "GAME_ALREADY_RUNNING");

    std::ofstream(game_dir / "go") << "go\n";
    EXPECT_EQ(emitter.wait_for("game-exited"), "7");
    EXPECT_EQ(run("game_is_running"), "ok false");
    // The quoted custom word arrives as one argument with its quotes removed, after the flags in
    // their fixed order.
    EXPECT_EQ(
        ql_test::split_nul(ql_test::read_file(game_dir / "args")),
        (std::vector<std::string>{"-PreferNVidia", "-nosound", "-ExecCmds=r.ScreenPercentage 80", "-log"}));
    // The refused second launch emitted no second game-started.
    EXPECT_EQ(emitter.payloads("game-started").size(), 1U);
}

TEST_F(GameCommands, MissingGameIsReportedWithItsScriptPath) {
    const std::string answer = run("launch_game");
    ASSERT_TRUE(answer.starts_with("err ")) << answer;
    const std::string script = (game_dir / "Quarvelin.sh").string();
    EXPECT_EQ(json::parse(answer.substr(4)), (json{{"code", "GAME_NOT_FOUND"},
                                                   {"data", {{"path", script}}},
                                                   {"message", "Game executable not found: " + script}}));
    EXPECT_EQ(run("game_is_running"), "ok false");
    EXPECT_TRUE(emitter.events().empty());
}

} // namespace
