#pragma once

// The shell's own page operations ("plugin:<family>|<name>"), behind the grant's check. Kept free of
// the toolkit so the checks and answers can be exercised without a display.

#include "platform/bridge/bridge.hpp"
#include "platform/shell/permissions.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace app_lib::shell {

// What the window operations act on.
class WindowControl {
  public:
    virtual ~WindowControl() = default;
    virtual std::string label() const = 0;
    virtual void minimize() = 0;
    virtual void close() = 0;
    virtual void start_dragging() = 0;
    virtual void toggle_maximize() = 0;
};

struct ShellOpContext {
    const Grant& grant;
    WindowControl& window;
    bridge::UrlOpener& opener;
    std::string_view app_version;
    // Whether the call comes from a page of the application's own origin.
    bool from_own_page;
};

bool is_shell_operation(std::string_view command);

// Checks and runs one operation; settles `responder` exactly once.
void run_shell_operation(const ShellOpContext& ctx, const std::string& operation, const nlohmann::json& args,
                         bridge::Responder& responder);

} // namespace app_lib::shell
