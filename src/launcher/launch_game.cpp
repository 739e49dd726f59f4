#include "launcher/launch_game.hpp"

#include "launcher/child_environment.hpp"
#include "launcher/game_watcher.hpp"
#include "launcher/permissions.hpp"
#include "launcher/process.hpp"
#include "platform/bridge/events.hpp"
#include "platform/log/log.hpp"
#include "platform/text/debug_quoted.hpp"

#include <sys/stat.h>

namespace app_lib::launcher {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view LOG_TARGET = "app_lib::launcher";

// Everything between claiming the flag and starting the process; the caller releases the flag on failure.
runtime::Task<Result<pid_t>> start_game(const LaunchContext& context) {
    const fs::path script = context.game_dir / "Quarvelin.sh";
    struct stat st {};
    if (::stat(script.c_str(), &st) != 0) {
        co_return Unexpected(LauncherError::game_not_found(script.string()));
    }
    const fs::path game_folder = script.parent_path();
    if (game_folder.empty()) {
        co_return Unexpected(LauncherError::other("invalid game directory"));
    }

    co_await make_executable(script);
    co_await mark_binaries_trees(game_folder);

    // Not a conditional expression (GCC 12 rule, platform/runtime/runtime.hpp).
    settings::LaunchOptions options;
    if (context.load_options) {
        options = co_await context.load_options();
    }
    // A settings file may carry what set_launch_options refuses; the game never gets a cut argument.
    if (auto whole = settings::refuse_nul(options.custom_args); !whole) {
        co_return Unexpected(whole.error());
    }
    std::vector<std::string> args = build_arguments(options);

    const std::vector<EnvEdit> edits = clean_child_environment();
    if (!edits.empty()) {
        log::info(LOG_TARGET, "Environnement de l'AppImage nettoye pour le jeu: {} variable(s)",
                  edits.size());
    }
    auto pid = spawn_process({script, args, game_folder, child_environment(edits)});
    if (!pid) {
        co_return Unexpected(pid.error());
    }

    bridge::emit(*context.emitter, bridge::events::GameStarted{});
    if (args.empty()) {
        log::info(LOG_TARGET, "Jeu lance: {}", script.string());
    } else {
        log::info(LOG_TARGET, "Jeu lance: {} (args: {})", script.string(), text::debug_list(args));
    }
    co_return *pid;
}

} // namespace

runtime::Task<settings::LaunchOptions> saved_launch_options() {
    settings::Settings saved = co_await settings::load();
    co_return saved.launch_options.value_or(settings::LaunchOptions{});
}

runtime::Task<Result<void>> launch_game(LaunchContext context) {
    // One atomic claim: two overlapping launches cannot both get past it and start two games.
    bool expected = false;
    if (!context.game_running->compare_exchange_strong(expected, true)) {
        co_return Unexpected(LauncherError::game_already_running());
    }
    auto pid = co_await start_game(context);
    if (!pid) {
        context.game_running->store(false);
        co_return Unexpected(pid.error());
    }
    runtime::spawn(game_watcher(*pid, *context.emitter, context.game_running));
    co_return Result<void>{};
}

} // namespace app_lib::launcher
