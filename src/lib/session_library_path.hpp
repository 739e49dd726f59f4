#pragma once

#include <string_view>

namespace app_lib::lib {

// The AppImage's entry point gives the launcher the bundled libraries through LD_LIBRARY_PATH and
// hands over the session's own value in QUARVELIN_SESSION_LD_LIBRARY_PATH ("set:" and the value, or
// "unset"). The loader has already read the bundled path, so putting the session's value back keeps
// it for this process alone: WebKit's helpers, the URL opener and the game inherit the session's.
// The hand-over counts only when the entry point started this very executable: it put the AppDir's
// usr/lib, beside the executable's usr/bin, first in LD_LIBRARY_PATH. Otherwise (a variable left in
// the environment, the launcher started directly) it is dropped and the session's value kept.
// Call first in start-up, before any thread or child exists. Without the hand-over nothing changes.
void restore_session_library_path();

// The same, for the running executable at `executable` (an absolute path without links).
void restore_session_library_path(std::string_view executable);

} // namespace app_lib::lib
