#pragma once

#include "platform/shell/context.hpp"

namespace app_lib::lib {

// The default window icon: icons/32x32.rgba (the launcher's mark, raw 8-bit RGBA, rows from the top),
// compiled in.
shell::WindowIcon window_icon();

} // namespace app_lib::lib
