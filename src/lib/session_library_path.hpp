#pragma once

namespace app_lib::lib {

// The AppImage's entry point gives the launcher the bundled libraries through LD_LIBRARY_PATH and
// hands over the session's own value in QUARVELIN_SESSION_LD_LIBRARY_PATH ("set:" and the value, or
// "unset"). The loader has already read the bundled path, so putting the session's value back keeps
// it for this process alone: WebKit's helpers, the URL opener and the game inherit the session's.
// Call first in start-up, before any thread or child exists. Without the hand-over nothing changes.
void restore_session_library_path();

} // namespace app_lib::lib
