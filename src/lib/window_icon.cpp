/*
 * Copies the compiled-in RGBA bytes into a fresh icon; the static_assert fails the build unless
 * the data holds exactly ICON_SIZE × ICON_SIZE four-byte pixels.
 */
#include "lib/window_icon.hpp"

#include <algorithm>

#include "window_icon_data.hpp"

namespace app_lib::lib {

static_assert(sizeof(WINDOW_ICON_RGBA) == shell::ICON_SIZE * shell::ICON_SIZE * 4,
              "icons/32x32.rgba must hold 32 x 32 RGBA pixels");

shell::WindowIcon window_icon() {
    shell::WindowIcon icon{};
    std::copy(std::begin(WINDOW_ICON_RGBA), std::end(WINDOW_ICON_RGBA), icon.begin());
    return icon;
}

} // namespace app_lib::lib
