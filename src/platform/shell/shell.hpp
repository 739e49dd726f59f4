#pragma once

// The webview application shell: one GTK window with a WebKit view showing the page from the asset
// table, page calls with replies, events to the page, the grant for the shell's own operations, the
// URL opener and the main-loop queue. Nothing here exposes the toolkit; only the shell's sources
// include GTK and WebKit.

#include "platform/bridge/bridge.hpp"
#include "platform/shell/context.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace app_lib::shell {

// The custom scheme the page is served from, and the page's origin.
inline constexpr std::string_view SCHEME = "ql";
inline constexpr std::string_view ORIGIN = "ql://localhost";

// Chooses how the window is drawn (an environment variable WebKit reads as it starts). Call it first
// in main, before the launcher's own threads start (the toolkit's threads started before main do not
// read the environment).
void choose_software_drawing();

// Queues `fn` to run on the main loop. Callable from any thread; the caller never waits.
void post_to_main(std::function<void()> fn);

// One page call of a name that is not one of the shell's own. The handler settles the responder
// exactly once, now or later from any thread.
using InvokeHandler = std::function<void(std::string command, std::optional<nlohmann::json> args,
                                         std::shared_ptr<bridge::Responder>)>;

// What the setup step sees of the running shell.
class App {
  public:
    virtual ~App() = default;
    virtual const Context& context() const = 0;
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // Registers the URL opener (the desktop's default handler for a URL). When `child_environment` is
    // given, the program it starts gets exactly the environment it answers ("NAME=VALUE" entries),
    // else this process's own.
    using ChildEnvironment = std::function<std::vector<std::string>()>;
    Builder& plugin_opener(ChildEnvironment child_environment = {});
    // Run once, after the main window and its view exist and before the page is loaded.
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(InvokeHandler handler);

    // The shell's parts that commands use; valid for the life of the process.
    bridge::Shell shell();

    // Starts the toolkit (aborting with "Failed to initialize gtk backend!" without a display), runs the
    // event loop on this thread and answers its exit status: 0 when the window was closed, else the
    // status of the exit request that ended it.
    int run(Context context);

    // Defined with the toolkit code only.
    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace app_lib::shell
