#pragma once

// Start-up milestones for the window benchmark (bench/window): with QUARVELIN_TRACE_STARTUP set, each
// milestone is printed to standard error as "startup: NAME MS", MS being wall-clock milliseconds since
// the epoch, so the benchmark can subtract the moment it started the process. Silent otherwise.

#include <string_view>

// Declared as GTK and WebKit declare them, so that code which only marks a milestone needs neither.
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace app_lib::shell {

bool startup_tracing();
void trace_startup(std::string_view milestone);
// Traces the window's mapping, the page load's stages and the view's first drawing after the page
// was committed; also lets the page's own milestone ("content-shown", logged to the console) through
// to standard output.
void trace_window_startup(GtkWidget* window, WebKitWebView* view);

} // namespace app_lib::shell
