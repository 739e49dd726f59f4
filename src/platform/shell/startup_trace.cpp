/*
 * Prints start-up milestones only when the trace variable is set, and only then connects the
 * window and view hooks. The load-committed stage sets a flag, and the first draw after that flag
 * is set reports first-draw and then disconnects its own handler.
 */
#include "platform/shell/startup_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace app_lib::shell {

bool startup_tracing() {
    // Read once, at the first call; later changes to the environment are not seen.
    static const bool enabled = std::getenv("QUARVELIN_TRACE_STARTUP") != nullptr;
    return enabled;
}

void trace_startup(std::string_view milestone) {
    if (!startup_tracing()) {
        return;
    }
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    std::fputs(fmt::format("startup: {} {}\n", milestone, now.count()).c_str(), stderr);
}

namespace {

// Shared by the load and draw handlers, all of which run on the main loop; draws before the commit
// are not reported.
bool g_committed = false;

gboolean on_map(GtkWidget*, GdkEvent*, gpointer) {
    trace_startup("window-mapped");
    // FALSE lets the event go on to the window's other handlers.
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        trace_startup("load-started");
        break;
    case WEBKIT_LOAD_COMMITTED:
        g_committed = true;
        trace_startup("load-committed");
        break;
    case WEBKIT_LOAD_FINISHED:
        trace_startup("load-finished");
        break;
    default:
        break;
    }
}

gboolean on_draw(GtkWidget* view, cairo_t*, gpointer) {
    if (g_committed) {
        trace_startup("first-draw");
        // Disconnecting after the first report keeps first-draw to a single line per process.
        g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_draw), nullptr);
    }
    return FALSE;
}

} // namespace

void trace_window_startup(GtkWidget* window, WebKitWebView* view) {
    if (!startup_tracing()) {
        return;
    }
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    // Connected after the view's own handler, so the milestone is marked once that drawing has
    // run.
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
}

} // namespace app_lib::shell
