#pragma once

// Starting the new AppImage once it has replaced the old one.

#include "errors/launcher_error.hpp"
#include "launcher/child_environment.hpp"
#include "platform/runtime/runtime.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::updater {

struct ChildCommand {
    std::string program;                  // also argument zero; no other arguments
    std::vector<launcher::EnvEdit> edits; // applied to the inherited environment
    std::optional<std::string> working_folder;
};

// Starts the process and lets it go without waiting; answers 0 or the system error number.
using Spawner = std::function<int(const ChildCommand&)>;
int spawn_detached(const ChildCommand& command);

// The name of a system error's kind as the spawn warning shows it ("NotFound", "Uncategorized", ...).
std::string_view error_kind_name(int err);

// Up to three starts, 500 ms then 1000 ms apart, for errors a moment may cure (refused permission,
// busy executable). The failure names `version` because the AppImage is already replaced by then.
runtime::Task<Result<void>> relaunch(ChildCommand command, std::string version,
                                     Spawner spawner = spawn_detached);

} // namespace app_lib::updater
