/*
 * Cuts WebKit's context menu down to text editing. The handler that lock_down_browser_chrome
 * connects suppresses the menu outside editable fields, removes every non-separator entry whose
 * stock action is_text_editing_action rejects, and then lets tidy_separators remove separators
 * left leading, doubled or trailing. Returning TRUE from the context-menu signal keeps WebKit from
 * showing a menu, so a field whose entries were all removed shows none.
 */
#include "platform/shell/browser_chrome.hpp"

namespace app_lib::shell {

namespace {

// Drops the separators that removing entries left at either end or next to each other.
void tidy_separators(WebKitContextMenu* menu) {
    // Starts true so leading separators go: [sep, Copy, sep, sep, Paste, sep] becomes [Copy, sep,
    // Paste, sep] in the loop, and the trailing one goes after it.
    bool previous_was_separator = true;
    // Walks a copy, since removing entries changes the menu's own list.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it != nullptr; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        bool separator = webkit_context_menu_item_is_separator(item) != FALSE;
        if (separator && previous_was_separator) {
            webkit_context_menu_remove(menu, item);
        } else {
            previous_was_separator = separator;
        }
    }
    g_list_free(items);
    // The loop only looks back at the previous entry, so a separator left last is removed here.
    guint count = webkit_context_menu_get_n_items(menu);
    if (count > 0) {
        WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, count - 1);
        if (webkit_context_menu_item_is_separator(last) != FALSE) {
            webkit_context_menu_remove(menu, last);
        }
    }
}

// Only an editable field keeps a menu, and only its editing entries: no Back, Reload, Open Image,
// Save Link or Inspect.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) {
    // TRUE marks the signal handled, so no menu appears.
    if (webkit_hit_test_result_context_is_editable(hit) == FALSE) {
        return TRUE;
    }
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it != nullptr; it = it->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(it->data);
        if (webkit_context_menu_item_is_separator(item) == FALSE &&
            !is_text_editing_action(webkit_context_menu_item_get_stock_action(item))) {
            webkit_context_menu_remove(menu, item);
        }
    }
    g_list_free(items);
    tidy_separators(menu);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

} // namespace

bool is_text_editing_action(WebKitContextMenuAction action) {
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
        return true;
    default:
        return false;
    }
}

void lock_down_browser_chrome(WebKitWebView* view) {
    // No user data is passed; the handler keeps no state.
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

} // namespace app_lib::shell
