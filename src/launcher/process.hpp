#pragma once

// Starting a program directly (never through a shell) with an explicit environment.

#include "errors/launcher_error.hpp"

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace app_lib::launcher {

struct SpawnRequest {
    // Executed directly: a script's first line chooses its interpreter.
    std::filesystem::path program;
    // Arguments after the program name.
    std::vector<std::string> args;
    // Empty: the launcher's own working folder.
    std::filesystem::path working_dir;
    // "NAME=VALUE" entries, the child's whole environment.
    std::vector<std::string> environment;
};

// Starts the program in the launcher's process group with inherited standard streams, default signal
// handling and no other descriptor of the launcher. The child is not tied to the launcher's life.
// Answers its process id, or IO with the system's error text when it could not be started.
Result<pid_t> spawn_process(const SpawnRequest& request);
// The same, answering the system error number (0 on success) for callers that decide by it.
int start_process(const SpawnRequest& request, pid_t& pid);

} // namespace app_lib::launcher
