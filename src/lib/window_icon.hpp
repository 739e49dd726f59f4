#pragma once

#include "platform/shell/context.hpp"

#include <vector>

namespace app_lib::lib {

// The launcher's mark at `size` × `size` pixels, 8-bit RGBA, rows from the top: a rounded badge with a
// blue-to-violet gradient and a white ring with a tail. Package icons are rendered from the same drawing.
std::vector<unsigned char> render_mark(int size);

// The default window icon: the mark at 32 × 32.
shell::WindowIcon window_icon();

} // namespace app_lib::lib
