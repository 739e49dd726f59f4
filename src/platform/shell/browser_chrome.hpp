#pragma once

// The window shows one page that is the whole program: the menu WebKit offers a browser's user (Back,
// Reload, Open Image, Save Link, ...) has no place in it. WebKit binds no reload, history or zoom keys
// of its own, so the menu is the only road to them.

#include <webkit2/webkit2.h>

namespace app_lib::shell {

// Entries of the menu on an editable field that edit its text; every other entry is browser chrome.
bool is_text_editing_action(WebKitContextMenuAction action);

// Leaves the view a menu only on editable fields, holding only their editing entries. Called once,
// when the view is made.
void lock_down_browser_chrome(WebKitWebView* view);

} // namespace app_lib::shell
