#pragma once

namespace app_lib::lib {

// Starts the launcher: AppState, the shell with the dispatcher and the setup step, the main window's
// event loop on this thread. Ends the process with the loop's exit status.
[[noreturn]] void run();

} // namespace app_lib::lib
