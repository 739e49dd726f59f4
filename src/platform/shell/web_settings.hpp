#pragma once

// The WebKit settings of the launcher's one view: a single local page that never navigates, shown in a
// small window that is often left open behind a running game, on desktops where WebKit may have no
// usable GPU.

#include <webkit2/webkit2.h>

namespace app_lib::shell {

void apply_web_settings(WebKitWebContext* context, WebKitSettings* settings);

} // namespace app_lib::shell
