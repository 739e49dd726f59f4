#pragma once

// The environment of programs the launcher starts (the game, the relaunched launcher). Under a mounted
// AppImage the launcher's own variables point into the mount folder, which vanishes with the launcher.

#include <optional>
#include <string>
#include <vector>

namespace app_lib::launcher {

// One variable to change in a child's environment: a new value, or removal when `value` is empty.
struct EnvEdit {
    std::string name;
    std::optional<std::string> value;

    bool operator==(const EnvEdit&) const = default;
};

// The edits that strip the AppImage mount folder (APPDIR) out of the current process environment, in
// environment order; empty outside an AppImage. Variables whose name or value is not UTF-8 are never
// edited.
std::vector<EnvEdit> clean_child_environment();

// The current process environment with `edits` applied, as "NAME=VALUE" entries ready for exec; a new
// value for a variable the environment lacks is added at the end. The variables the launcher set for
// itself (sys::set_own_default) are left out unless an edit gives them a value.
std::vector<std::string> child_environment(const std::vector<EnvEdit>& edits);

} // namespace app_lib::launcher
