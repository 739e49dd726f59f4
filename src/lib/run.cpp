#include "lib/run.hpp"

#include "commands/app_state.hpp"
#include "launcher/child_environment.hpp"
#include "lib/context.hpp"
#include "lib/invoke_handler.hpp"
#include "lib/session_library_path.hpp"
#include "lib/setup_hook.hpp"
#include "platform/runtime/memory.hpp"
#include "platform/shell/end_signals.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/startup_trace.hpp"
#include "platform/sys/file_size_signal.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <pthread.h>

namespace app_lib::lib {

namespace {

constexpr std::size_t CONTEXT_STACK = 8 * 1024 * 1024;

// The context holds large constant tables; it is built on a thread with a generous stack.
shell::Context build_context_on_thread() {
    std::optional<shell::Context> context;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_STACK);
    pthread_t thread;
    int rc = pthread_create(
        &thread, &attr,
        [](void* out) -> void* {
            static_cast<std::optional<shell::Context>*>(out)->emplace(build_context());
            return nullptr;
        },
        &context);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s (os error %d)\n", std::strerror(rc),
                     rc);
        std::abort();
    }
    pthread_join(thread, nullptr);
    return std::move(*context);
}

// Runs right after the dynamic loader, before any library's initialisers: a log-out in the first
// moments of start-up ends the launcher with status 0 rather than by the signal. The starter
// (src/starter.c) holds the signals back until here.
[[gnu::used,
  gnu::section(".preinit_array")]] void (*const catch_end_signals_first)() = shell::catch_end_signals;

} // namespace

void run() {
    shell::catch_end_signals();
    restore_session_library_path();
    sys::catch_file_size_signal();
    shell::trace_startup("main");
    shell::choose_software_drawing();
    runtime::bound_malloc_arenas();
    shell::Builder builder;
    commands::AppState state = commands::make_app_state();
    shell::trace_startup("state-ready");
    // The commands reach AppState through the dispatcher's context, by reference, on any thread.
    AppContext app{state, builder.shell()};
    // A browser opened for a link gets the environment the game gets.
    builder.plugin_opener([] { return launcher::child_environment(launcher::clean_child_environment()); });
    builder.setup(setup_hook);
    builder.invoke_handler([&app](std::string command, std::optional<nlohmann::json> args,
                                  std::shared_ptr<bridge::Responder> responder) {
        if (!invoke_handler(app, Call{command, std::move(args), responder})) {
            responder->reject(command_not_found(command));
        }
    });
    shell::Context context = build_context_on_thread();
    shell::trace_startup("context-ready");
    int status = builder.run(std::move(context));
    // Background tasks are abandoned, not awaited.
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace app_lib::lib
