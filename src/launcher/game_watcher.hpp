#pragma once

// Follows a started game until it ends, then clears the running flag and tells the page.

#include "platform/bridge/bridge.hpp"
#include "platform/runtime/runtime.hpp"

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace app_lib::launcher {

// The raw wait status of an ended child, or the errno of a failed wait.
using WaitOutcome = std::expected<int, int>;

// Awaits the end of child `pid` without holding a runtime worker while it runs, and reaps it.
runtime::Task<WaitOutcome> wait_for_exit(pid_t pid);

// How often poll_for_exit looks at the child.
inline constexpr std::chrono::milliseconds EXIT_POLL_INTERVAL{100};

// The same without pidfds (old kernels, strict sandboxes, a pid already reaped): a timer of the
// runtime looks at the child now and then. No thread of its own waits, so nothing of the watcher
// outlives the runtime when the process exits while a game runs.
runtime::Task<WaitOutcome> poll_for_exit(pid_t pid);

// "Ok(ExitStatus(unix_wait_status(256)))" or "Err(<error text>)".
std::string describe_outcome(const WaitOutcome& outcome);

// The game-exited code: the exit code for a process that exited, else none.
std::optional<int> exit_code(const WaitOutcome& outcome);

// Awaits `pid`, clears `game_running`, logs "Jeu termine: ..." and emits game-exited.
runtime::Task<void> game_watcher(pid_t pid, bridge::Emitter& emitter,
                                 std::shared_ptr<std::atomic<bool>> game_running);

} // namespace app_lib::launcher
