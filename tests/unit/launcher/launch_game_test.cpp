/*
 * Runs launch_game end to end against a shell script written at the game's script path in a
 * temporary game folder. Each test builds a LaunchContext whose options supplier returns the
 * fixture's options, then launches. A launch returns once the child has started, so the exit is
 * observed through the game-exited event. The script writes its arguments, working folder,
 * environment, descriptors or signal masks into files beside it, which the tests read back.
 */
#include "launcher/child_environment.hpp"
#include "launcher/launch_game.hpp"
#include "launcher/process.hpp"
#include "platform/log/log.hpp"
#include "recording_game.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace app_lib;
using ql_test::EnvGuard;
using ql_test::read_file;
using ql_test::RECORDER;
using ql_test::RecordingEmitter;
using ql_test::split_nul;
using ql_test::TempDir;
using ql_test::write_file;
using settings::LaunchOptions;
using Words = std::vector<std::string>;

// Splits NUL-separated KEY=VALUE records into a map. An entry without '=' gets an empty value, and
// among duplicate names the first one wins because emplace keeps it.
std::map<std::string, std::string> parse_env(const std::string& text) {
    std::map<std::string, std::string> out;
    for (const auto& entry : split_nul(text)) {
        const auto eq = entry.find('=');
        out.emplace(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    }
    return out;
}

// stat follows links; the returned bits include setuid, setgid and sticky as well as the
// permissions.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

class LaunchGame : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path game_dir = dir / "Game/data";
    fs::path script = game_dir / "Quarvelin.sh";
    RecordingEmitter emitter;
    // Starts false; the tests expect it true while a game runs and false again after game-exited.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
    LaunchOptions options;

    void SetUp() override { fs::create_directories(game_dir); }
    // Writing to the go fifo lets a held script finish even when a test stops early.
    void TearDown() override { ql_test::release_waiting_game(game_dir / "go"); }

    void write_script(const std::string& tail, unsigned mode = 0755) {
        write_file(script, RECORDER + tail);
        ASSERT_EQ(::chmod(script.c_str(), mode), 0);
    }
    // The script waits on this fifo until release_game writes a line.
    void hold_game() { ASSERT_EQ(::mkfifo((game_dir / "go").c_str(), 0600), 0); }
    void release_game() { std::ofstream(game_dir / "go") << "go\n"; }

    // The options are copied into the supplier when the context is built, so set them before
    // calling this.
    launcher::LaunchContext context() {
        return {game_dir, [opts = options]() -> runtime::Task<LaunchOptions> { co_return opts; }, running,
                &emitter};
    }
    // Returns once the child has started or the launch was refused; it does not wait for the game
    // to exit.
    Result<void> launch() { return runtime::block_on(launcher::launch_game(context())); }
    std::string await_exit() {
        auto payload = emitter.wait_for("game-exited");
        EXPECT_TRUE(payload.has_value()) << "no game-exited";
        return payload.value_or("<none>");
    }
    // The script writes its arguments NUL-separated, so an empty file gives no words.
    Words recorded_args() { return split_nul(read_file(game_dir / "args")); }
};

TEST_F(LaunchGame, DefaultOptionsStartTheScriptInItsFolderWithNoArguments) {
    write_script("exit 0\n");
    app_lib::log::Capture capture;
    ASSERT_TRUE(launch().has_value());
    EXPECT_EQ(await_exit(), "0");
    EXPECT_FALSE(running->load());
    EXPECT_EQ(emitter.events(), (std::vector<std::pair<std::string, std::string>>{{"game-started", "null"},
                                                                                  {"game-exited", "0"}}));
    EXPECT_EQ(recorded_args(), Words{});
    // The recorded folder is canonical, so it is compared with the canonical game folder.
    EXPECT_EQ(read_file(game_dir / "cwd"), fs::canonical(game_dir).string() + "\n");
    EXPECT_EQ(capture.lines(),
              (Words{"[app_lib::launcher][INFO] Jeu lance: " + script.string(),
                     "[app_lib::launcher][INFO] Jeu termine: Ok(ExitStatus(unix_wait_status(0)))"}));
}

TEST_F(LaunchGame, RelativeGameFolderStillNamesTheSameScript) {
    write_script("exit 0\n");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    // An install folder given as a relative path: the child changes folder before it runs the script.
    game_dir = "Game/data";
    auto result = launch();
    // The working folder is restored before any assertion, since a failing ASSERT would return and
    // leave later tests in the temporary folder.
    fs::current_path(previous);
    ASSERT_TRUE(result.has_value()) << app_lib::errors::describe_error(result.error());
    EXPECT_EQ(await_exit(), "0");
    EXPECT_EQ(read_file(dir / "Game/data/cwd"), fs::canonical(dir / "Game/data").string() + "\n");
}

TEST_F(LaunchGame, OptionsBecomeArgumentsAndTheLogShowsThemAsAList) {
    write_script("exit 0\n");
    options.gpu_vendor = settings::GpuVendor::Nvidia;
    options.disable_sound = true;
    options.custom_args = R"(-ExecCmds="r.ScreenPercentage 80" -log)";
    app_lib::log::Capture capture;
    ASSERT_TRUE(launch().has_value());
    await_exit();
    EXPECT_EQ(recorded_args(),
              (Words{"-PreferNVidia", "-nosound", "-ExecCmds=r.ScreenPercentage 80", "-log"}));
    // The log line lists the arguments in debug_list form after the script path; with no
    // arguments, as in the first test, the list is left out.
    EXPECT_TRUE(capture.contains(
        "[app_lib::launcher][INFO] Jeu lance: " + script.string() +
        R"( (args: ["-PreferNVidia", "-nosound", "-ExecCmds=r.ScreenPercentage 80", "-log"]))"));
}

TEST_F(LaunchGame, UnclosedQuoteFallsBackToWhiteSpaceSplit) {
    write_script("exit 0\n");
    options.custom_args = "-a \"b c";
    ASSERT_TRUE(launch().has_value());
    await_exit();
    EXPECT_EQ(recorded_args(), (Words{"-a", "\"b", "c"}));
}

TEST_F(LaunchGame, ExitOutcomes) {
    struct Case {
        const char* tail;
        const char* payload;
        int status;
    };
    // The status is the exit code times 256, so 255 gives 65280. A SIGKILL leaves status 9 and no
    // exit code, so the payload is null.
    const Case cases[] = {{"exit 0\n", "0", 0},
                          {"exit 1\n", "1", 256},
                          {"exit 255\n", "255", 65280},
                          {"kill -9 $$\n", "null", 9}};
    for (const auto& c : cases) {
        // A new emitter per case keeps wait_for from returning an earlier case's game-exited
        // event.
        RecordingEmitter fresh;
        write_script(c.tail);
        app_lib::log::Capture capture;
        auto ctx = context();
        ctx.emitter = &fresh;
        ASSERT_TRUE(runtime::block_on(launcher::launch_game(ctx)).has_value()) << c.tail;
        EXPECT_EQ(fresh.wait_for("game-exited"), c.payload) << c.tail;
        EXPECT_FALSE(running->load());
        EXPECT_TRUE(
            capture.contains(fmt::format("Jeu termine: Ok(ExitStatus(unix_wait_status({})))", c.status)))
            << c.tail;
    }
}

TEST_F(LaunchGame, RunningFlagHoldsWhileTheGameRunsAndASecondLaunchIsRefused) {
    write_script("exit 3\n");
    hold_game();
    ASSERT_TRUE(launch().has_value());
    ASSERT_TRUE(emitter.wait_for("game-started"));
    EXPECT_TRUE(running->load());

    // A refused launch marks nothing and emits nothing.
    const fs::path binary = game_dir / "Quarvelin/Binaries/Linux/Quarvelin";
    fs::create_directories(binary.parent_path());
    write_file(binary, "");
    ASSERT_EQ(::chmod(binary.c_str(), 0644), 0);
    auto second = launch();
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().code, ErrorCode::GameAlreadyRunning);
    EXPECT_EQ(mode_of(binary), 0644U);
    EXPECT_EQ(emitter.payloads("game-started").size(), 1U);
    EXPECT_TRUE(running->load());

    release_game();
    EXPECT_EQ(await_exit(), "3");
    EXPECT_FALSE(running->load());
}

TEST_F(LaunchGame, OverlappingLaunchesStartOneGame) {
    write_script("exit 0\n");
    hold_game();
    std::vector<std::future<Result<void>>> calls;
    // Eight launches race on the worker pool, and the running flag must let exactly one of them
    // through.
    for (int i = 0; i < 8; ++i) {
        calls.push_back(
            asio::co_spawn(runtime::workers(), launcher::launch_game(context()), asio::use_future));
    }
    int started = 0;
    for (auto& call : calls) {
        auto result = call.get();
        if (result) {
            ++started;
        } else {
            EXPECT_EQ(result.error().code, ErrorCode::GameAlreadyRunning);
        }
    }
    EXPECT_EQ(started, 1);
    release_game();
    await_exit();
    EXPECT_EQ(emitter.payloads("game-started").size(), 1U);
}

TEST_F(LaunchGame, MissingScriptIsGameNotFound) {
    auto result = launch();
    ASSERT_FALSE(result.has_value());
    // No script was written, so the error names the expected script path.
    EXPECT_EQ(result.error(), LauncherError::game_not_found(script.string()));
    EXPECT_FALSE(running->load());
    EXPECT_TRUE(emitter.events().empty());
}

TEST_F(LaunchGame, UnstartableScriptIsIoAndLeavesTheFlagClear) {
    struct Case {
        const char* content;
        int err;
        const char* message;
    };
    // A missing interpreter fails with ENOENT and a script with no interpreter line with ENOEXEC.
    // The launch reports that errno with its text, emits nothing and leaves the flag clear.
    const Case cases[] = {{"#!/nonexistent/interpreter\n", ENOENT, "No such file or directory (os error 2)"},
                          {"echo no interpreter line\n", ENOEXEC, "Exec format error (os error 8)"}};
    for (const auto& c : cases) {
        write_file(script, c.content);
        ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
        auto result = launch();
        ASSERT_FALSE(result.has_value()) << c.content;
        EXPECT_EQ(result.error(), errors::from_errno(c.err));
        EXPECT_EQ(result.error().text, c.message);
        EXPECT_FALSE(running->load());
    }
    EXPECT_TRUE(emitter.events().empty());
}

// A settings file may hold a NUL that set_launch_options would refuse: cutting the word there would start
// the game with arguments nobody asked for, so nothing starts.
TEST_F(LaunchGame, CustomArgumentsWithANulAreRefusedNotCut) {
    write_script("exit 0\n");
    for (const std::string& custom :
         {std::string("-a\0-b -c", 8), std::string("\0", 1), std::string("-a -b\0", 6)}) {
        options.custom_args = custom;
        auto result = launch();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), LauncherError::other("invalid custom_args: contains a NUL byte"));
        EXPECT_FALSE(running->load());
    }
    EXPECT_TRUE(emitter.events().empty());
    EXPECT_FALSE(fs::exists(game_dir / "args")) << "the script ran";
}

TEST_F(LaunchGame, ScriptWithoutExecuteBitIsMadeExecutableOnce) {
    write_script("exit 0\n", 0644);
    // A file several folders deep in the binaries tree is marked in the same launch as the script.
    const fs::path deep = game_dir / "Quarvelin/Binaries/Linux/a/b/Quarvelin-Shipping";
    fs::create_directories(deep.parent_path());
    write_file(deep, "");
    ASSERT_EQ(::chmod(deep.c_str(), 0600), 0);
    app_lib::log::Capture capture;
    ASSERT_TRUE(launch().has_value());
    await_exit();
    EXPECT_EQ(mode_of(script), 0755U);
    EXPECT_EQ(mode_of(deep), 0755U);
    const auto lines = capture.lines();
    // Exactly one chmod line per file: each file is marked once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[app_lib::launcher][INFO] chmod +x " + script.string()),
              1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[app_lib::launcher][INFO] chmod +x " + deep.string()),
              1);
}

TEST_F(LaunchGame, BackgroundedGameOutlivesTheScript) {
    // The script starts a long sleep in the background and writes its pid. game-exited follows the
    // script's own exit, not what it leaves running.
    write_script("sleep 600 &\necho $! > \"$here/bgpid\"\nexit 0\n");
    ASSERT_TRUE(launch().has_value());
    EXPECT_EQ(await_exit(), "0");
    EXPECT_FALSE(running->load());
    const pid_t bg = std::stoi(read_file(game_dir / "bgpid"));
    EXPECT_EQ(::kill(bg, 0), 0) << "the backgrounded game should still run";
    ::kill(bg, SIGKILL);
}

TEST_F(LaunchGame, ChildGetsNoLauncherDescriptor) {
    write_script("exit 0\n");
    const fs::path marker = dir / "launcher-private.log";
    write_file(marker, "");
    // Opened without close-on-exec on purpose: only the spawn's own discipline keeps it out.
    const int fd = ::open(marker.c_str(), O_RDONLY); // NOLINT(cppcoreguidelines-pro-type-vararg)
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(launch().has_value());
    await_exit();
    ::close(fd);
    // The script lists its open descriptors in fds; the list must not be empty, and no entry may
    // name the marker file.
    const std::string fds = read_file(game_dir / "fds");
    EXPECT_NE(fds, "");
    EXPECT_EQ(fds.find(marker.string()), std::string::npos) << fds;
}

TEST_F(LaunchGame, ChildStartsWithNoBlockedOrIgnoredSignals) {
    write_file(script, ql_test::SIGNAL_RECORDER);
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    // What the starting thread blocks and what the launcher ignores must not reach the game.
    sigset_t usr1;
    sigset_t previous;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &previous), 0);
    // An ignored signal stays ignored across exec unless the spawn resets it: a game with SIGXFSZ ignored
    // would not stop at its file-size limit.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    // spawn_process is called directly, so the child inherits exactly the signal state set up
    // above. The block and ignores are undone right after, so later tests are unaffected, and the
    // test reaps the child itself.
    auto pid = launcher::spawn_process({script, {}, game_dir, launcher::child_environment({})});
    ::signal(SIGXFSZ, SIG_DFL);
    ::signal(SIGPIPE, SIG_DFL);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_TRUE(pid.has_value());
    int status = -1;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    EXPECT_EQ(status, 0);

    const std::string signals = read_file(game_dir / "signals");
    unsigned long long blocked = 1;
    unsigned long long ignored = 1;
    // The script copied the SigBlk and SigIgn lines of its process status; each mask is hex, with
    // bit n-1 standing for signal n.
    ASSERT_EQ(std::sscanf(signals.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2) << signals;
    EXPECT_EQ(blocked, 0U) << signals;
    // Only the standard signals: glibc's spawn leaves its own internal real-time signals ignored.
    EXPECT_EQ(ignored & 0x7fffffffU, 0U) << signals;
}

TEST_F(LaunchGame, EnvironmentIsInheritedOutsideAnAppImage) {
    // With APPDIR unset no edit applies, so the child's environment equals this process's, entry
    // for entry.
    EnvGuard appdir("APPDIR", std::nullopt);
    EnvGuard owd("OWD", "/home/player/Downloads");
    write_script("exit 0\n");
    app_lib::log::Capture capture;
    ASSERT_TRUE(launch().has_value());
    await_exit();
    std::map<std::string, std::string> own;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        own.emplace(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    }
    EXPECT_EQ(parse_env(read_file(game_dir / "env")), own);
    EXPECT_FALSE(capture.contains("Environnement"));
}

TEST_F(LaunchGame, AppImageEnvironmentIsCleanedForTheGame) {
    const std::string mount = (dir / ".mount_AbCd").string();
    EnvGuard appdir("APPDIR", mount + "/");
    EnvGuard path("PATH", mount + "/usr/bin:/usr/bin:/bin");
    EnvGuard ld("LD_LIBRARY_PATH", mount + "/usr/lib");
    EnvGuard xdg("XDG_DATA_DIRS", mount + "/usr/share::/usr/share");
    EnvGuard owd("OWD", "/home/player");
    EnvGuard home("HOME", "/home/player");
    // These are unset so that only the variables set above count. PATH and XDG_DATA_DIRS rewritten
    // plus LD_LIBRARY_PATH, APPDIR and OWD removed make the 5 in the log line.
    EnvGuard g1("ARGV0", std::nullopt), g2("APPIMAGE", std::nullopt), g3("GTK_THEME", std::nullopt),
        g4("GDK_BACKEND", std::nullopt), g5("PYTHONDONTWRITEBYTECODE", std::nullopt),
        g6("GST_REGISTRY_REUSE_PLUGIN_SCANNER", std::nullopt);
    write_script("exit 0\n");
    app_lib::log::Capture capture;
    ASSERT_TRUE(launch().has_value());
    await_exit();
    const auto env = parse_env(read_file(game_dir / "env"));
    // The mount components are gone, and the empty XDG_DATA_DIRS component went with them; HOME is
    // untouched.
    EXPECT_EQ(env.at("PATH"), "/usr/bin:/bin");
    EXPECT_EQ(env.at("XDG_DATA_DIRS"), "/usr/share");
    EXPECT_EQ(env.at("HOME"), "/home/player");
    EXPECT_EQ(env.count("LD_LIBRARY_PATH"), 0U);
    EXPECT_EQ(env.count("APPDIR"), 0U);
    EXPECT_EQ(env.count("OWD"), 0U);
    EXPECT_TRUE(capture.contains(
        "[app_lib::launcher][INFO] Environnement de l'AppImage nettoye pour le jeu: 5 variable(s)"));
}

} // namespace
