#include "platform/json/writer.hpp"
#include "platform/log/log.hpp"
#include "platform/shell/browser_chrome.hpp"
#include "platform/shell/end_signals.hpp"
#include "platform/shell/glib_owned.hpp"
#include "platform/shell/ipc_message.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/shell_ops.hpp"
#include "platform/shell/startup_trace.hpp"
#include "platform/shell/web_settings.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>
#include <webkit2/webkit2.h>

namespace app_lib::shell {

namespace {

constexpr std::string_view TARGET = "app_lib::platform::shell";

// How long a closing window waits for the page to take the input already given and save what it holds.
constexpr guint CLOSE_WAIT_MS = 1000;

// Marks sent behind the input when the window closes (the page knows both): a key that players'
// keyboards lack, and a pointer move a million pixels off the screen, at the pointer's place in the page.
constexpr guint INPUT_MARK_KEYVAL = GDK_KEY_Execute;
constexpr gdouble INPUT_MARK_SCREEN = 1'000'000;

// A page whose process ends is loaded again; one that keeps ending within a minute of its load is not.
constexpr int PAGE_RELOADS = 3;
constexpr gint64 PAGE_SETTLED_US = 60 * G_USEC_PER_SEC;

#ifdef QL_AUTOMATION
constexpr bool AUTOMATION_BUILD = true;
#else
constexpr bool AUTOMATION_BUILD = false;
#endif

using nlohmann::json;

// The page's promise resolves with {"ok":true,"value":<answer>} or {"error":<error>,"ok":false}.
std::string failure_envelope(json error) {
    return app_lib::json::to_compact(json{{"ok", false}, {"error", std::move(error)}});
}

// A reply kept from the IPC signal until the call is answered. Created on the main thread and, once
// handed to post_to_main, released there too.
struct PendingReply {
    Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
    GObjectOwned<JSCContext> context;
};

// `text` is the answer's JSON when `answer` is set, otherwise the whole failure envelope.
void deliver(const PendingReply& pending, bool answer, const std::string& text) {
    JSCContext* context = pending.context.get();
    GObjectOwned<JSCValue> value(jsc_value_new_from_json(context, text.c_str()));
    if (value && answer) {
        // The envelope is made around the parsed answer: a long answer is never copied into a second text.
        GObjectOwned<JSCValue> envelope(jsc_value_new_object(context, nullptr, nullptr));
        GObjectOwned<JSCValue> ok(jsc_value_new_boolean(context, TRUE));
        jsc_value_object_set_property(envelope.get(), "ok", ok.get());
        jsc_value_object_set_property(envelope.get(), "value", value.get());
        value = std::move(envelope);
    }
    if (!value) {
        // Only a broken answer text can get here; the page still hears that the call ended.
        jsc_context_clear_exception(context);
        std::string fallback = failure_envelope("the answer was not valid JSON");
        value.reset(jsc_value_new_from_json(context, fallback.c_str()));
    }
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

// Settles one page call exactly once, from any thread; the answer travels through the main loop. The
// page's promise always resolves, with an envelope that says whether the call succeeded.
class ReplyResponder final : public bridge::Responder {
  public:
    ReplyResponder(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_pending(std::make_shared<PendingReply>(
              PendingReply{decltype(PendingReply::reply)(webkit_script_message_reply_ref(reply)),
                           GObjectOwned<JSCContext>(JSC_CONTEXT(g_object_ref(context)))})) {}

    // A reply dropped without an answer would resolve the page's promise with undefined.
    ~ReplyResponder() override {
        if (!m_settled.load()) {
            finish(false, failure_envelope("the call was dropped without an answer"));
        }
    }

    void resolve(std::string answer_json) override { finish(true, std::move(answer_json)); }
    void reject(json value) override { finish(false, failure_envelope(std::move(value))); }

  private:
    void finish(bool answer, std::string text) {
        if (m_settled.exchange(true)) {
            std::fputs("a page call was settled twice\n", stderr);
            std::abort();
        }
        // The reply leaves this object, which may end on any thread, and is released with the posted call.
        post_to_main([pending = std::move(m_pending), answer, text = std::move(text)] {
            deliver(*pending, answer, text);
        });
    }

    std::shared_ptr<PendingReply> m_pending;
    std::atomic<bool> m_settled{false};
};

// Makes `launch` start programs with exactly `entries` ("NAME=VALUE") as their environment.
void use_environment(GAppLaunchContext* launch, const std::vector<std::string>& entries) {
    std::vector<std::string_view> kept;
    for (const std::string& entry : entries) {
        kept.push_back(std::string_view(entry).substr(0, entry.find('=')));
    }
    const GStrvOwned inherited(g_app_launch_context_get_environment(launch));
    for (gchar** entry = inherited.get(); entry != nullptr && *entry != nullptr; ++entry) {
        const std::string name(std::string_view(*entry).substr(0, std::string_view(*entry).find('=')));
        if (std::find(kept.begin(), kept.end(), name) == kept.end()) {
            g_app_launch_context_unsetenv(launch, name.c_str());
        }
    }
    for (const std::string& entry : entries) {
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            g_app_launch_context_setenv(launch, entry.substr(0, eq).c_str(), entry.c_str() + eq + 1);
        }
    }
}

class GioOpener final : public bridge::UrlOpener {
  public:
    Builder::ChildEnvironment child_environment;

    std::string open(const std::string& url) override {
        const GObjectOwned<GAppLaunchContext> launch(g_app_launch_context_new());
        if (child_environment) {
            use_environment(launch.get(), child_environment());
        }
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri(url.c_str(), launch.get(), &error)) {
            return "";
        }
        std::string text = error != nullptr ? error->message : "the URL could not be opened";
        g_clear_error(&error);
        return text;
    }
};

class MissingOpener final : public bridge::UrlOpener {
  public:
    std::string open(const std::string&) override { return "the opener plug-in is not registered"; }
};

struct LastPress {
    bool valid = false;
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
};

// Where the pointer last was on the view, and the buttons and modifiers held then.
struct LastPointer {
    gdouble x = 0;
    gdouble y = 0;
    guint state = 0;
};

} // namespace

void post_to_main(std::function<void()> fn) {
    using Call = std::function<void()>;
    // The main loop owns the call from here and destroys it after running it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Call*>(data))();
            return G_SOURCE_REMOVE;
        },
        std::make_unique<Call>(std::move(fn)).release(),
        [](gpointer data) { std::unique_ptr<Call>(static_cast<Call*>(data)).reset(); });
}

struct Builder::Impl final : App, WindowControl, bridge::Emitter, bridge::ExitRequester, bridge::UrlOpener {
    SetupHook setup;
    InvokeHandler invoke;
    GioOpener gio_opener;
    MissingOpener missing_opener;
    bridge::UrlOpener* opener = &missing_opener;

    Context ctx;
    Owned<GMainLoop, g_main_loop_unref> loop;
    std::atomic<bool> loop_running{false};
    int exit_status = 0;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    LastPress press;
    LastPointer pointer;
    bool automation = false;
    // Set once a close has begun; the timer bounds the wait for the page. Signals that come during the
    // wait are counted: only one who insists ends it early.
    bool closing = false;
    // Set once the marks are on their way: a later pointer move is not the page's to take.
    bool marks_sent = false;
    guint close_wait = 0;
    int close_signals = 0;
    int close_interrupts = 0;
    // The page's process has ended and no new page has been committed yet.
    bool page_gone = false;
    int page_reloads = 0;
    gint64 page_loaded_at = 0;

    // UrlOpener: forwards to the registered opener, whenever it was registered.
    std::string open(const std::string& url) override { return opener->open(url); }

    // App
    const Context& context() const override { return ctx; }

    // WindowControl
    std::string label() const override { return ctx.window.label; }
    void minimize() override { gtk_window_iconify(GTK_WINDOW(window)); }
    void close() override { gtk_window_close(GTK_WINDOW(window)); }
    void start_dragging() override {
        // Inside the IPC signal there is no current event; the press that started the drag was recorded,
        // and is dropped once its button is released.
        if (press.valid && button_still_down(press.button)) {
            gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(press.button), press.x_root,
                                       press.y_root, press.time);
        }
    }
    // The page asks for the drag on its own copy of the press, so the request can arrive after the
    // release is already queued; a drag begun then would keep the window stuck to the pointer. The
    // server's pointer state is the authority.
    bool button_still_down(guint button) const {
        if (button < 1 || button > 5) {
            return true;
        }
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
        GdkModifierType state{};
        gdk_window_get_device_position(gtk_widget_get_window(window), gdk_seat_get_pointer(seat), nullptr,
                                       nullptr, &state);
        return (static_cast<guint>(state) & (static_cast<guint>(GDK_BUTTON1_MASK) << (button - 1))) != 0;
    }
    void toggle_maximize() override {
        if (!ctx.window.maximizable) {
            return;
        }
        if (gtk_window_is_maximized(GTK_WINDOW(window))) {
            gtk_window_unmaximize(GTK_WINDOW(window));
        } else {
            gtk_window_maximize(GTK_WINDOW(window));
        }
    }

    // Emitter
    void emit(std::string_view event, std::string payload_json) override {
        post_to_main([this, event = std::string(event), payload = std::move(payload_json)] {
            if (view == nullptr) {
                return;
            }
            std::string script = fmt::format("window.__QL_IPC__&&window.__QL_IPC__.emit({},{});",
                                             app_lib::json::string_literal(event), payload);
            webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
        });
    }

    // ExitRequester
    void request_exit(int status) override {
        if (!loop_running.load()) {
            // Nothing else would end the process (after a self-update the new launcher already runs).
            log::error(TARGET, "failed to exit: {}", "the event loop is no longer running");
            std::fflush(nullptr);
            std::_Exit(status);
        }
        post_to_main([this, status] { quit(status); });
    }

    void quit(int status) {
        exit_status = status;
        loop_running = false;
        g_main_loop_quit(loop.get());
    }

    bool is_own_uri(const char* uri) const {
        if (uri == nullptr) {
            return false;
        }
        std::string_view text(uri);
        return text.starts_with(ORIGIN) &&
               (text.size() == ORIGIN.size() ||
                std::string_view("/?#").find(text[ORIGIN.size()]) != std::string_view::npos);
    }

    void finish_close() {
        if (close_wait != 0) {
            g_source_remove(close_wait);
            close_wait = 0;
        }
        if (window != nullptr) {
            gtk_widget_destroy(window);
        }
    }

    void create_window();
    void show_window();
    WebKitWebView* create_view();
};

namespace {

using Impl = Builder::Impl;

gboolean on_ipc(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto responder = std::make_shared<ReplyResponder>(reply, jsc_value_get_context(message));
    const GCharOwned text(jsc_value_to_json(message, 0));
    auto call = parse_ipc_message(text ? text.get() : "");
    if (!call) {
        responder->reject(std::move(call.error()));
        return TRUE;
    }
    std::string& command = call->command;
    nlohmann::json& args = call->args;
    if (is_shell_operation(command)) {
        bool own_page = impl->is_own_uri(webkit_web_view_get_uri(impl->view));
        ShellOpContext ops{impl->ctx.grant, *impl, *impl, impl->ctx.version, own_page};
        run_shell_operation(ops, command, args, *responder);
    } else {
        impl->invoke(std::move(command), std::move(args), std::move(responder));
    }
    return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    AssetResponse answer = serve(impl->ctx.assets, webkit_uri_scheme_request_get_uri(request), ORIGIN);
    const GBytesOwned bytes(g_bytes_new(answer.body.data(), answer.body.size()));
    const GObjectOwned<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    const GObjectOwned<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    // The page's fetch() sees the header map only, not the response's MIME type.
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
    // The response takes the headers over.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Only the page's own origin may be shown: anything else would be a remote page able to call commands.
// A link the user follows to the outside goes to the desktop's handler instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* impl = static_cast<Impl*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && impl->is_own_uri(uri)) {
        return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    if (uri != nullptr && webkit_navigation_action_is_user_gesture(action) &&
        url_in_opener_scope(impl->ctx.grant, uri)) {
        std::string failure = impl->open(uri);
        if (!failure.empty()) {
            log::warn(TARGET, "could not open {}: {}", uri, failure);
        }
    } else if (uri != nullptr && !impl->is_own_uri(uri)) {
        log::warn(TARGET, "blocked navigation to {}", uri);
    }
    return TRUE;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->pointer = LastPointer{event->x, event->y, event->state | (GDK_BUTTON1_MASK << (event->button - 1))};
    impl->press = LastPress{true, event->button, static_cast<gint>(event->x_root),
                            static_cast<gint>(event->y_root), event->time};
    return FALSE;
}

// A drag asked for after the button went up would leave the window stuck to the pointer.
gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->pointer =
        LastPointer{event->x, event->y, event->state & ~(GDK_BUTTON1_MASK << (event->button - 1))};
    if (impl->press.button == event->button) {
        impl->press.valid = false;
    }
    return FALSE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    // The close's own pointer mark passes here too; the page never sees its position as the pointer's.
    if (event->x_root >= INPUT_MARK_SCREEN && event->y_root >= INPUT_MARK_SCREEN) {
        return FALSE;
    }
    // WebKit would merge a move that came after the close with the pointer mark queued before it, and
    // moves keep the page from the keys it still has to take.
    if (impl->marks_sent) {
        return TRUE;
    }
    impl->pointer = LastPointer{event->x, event->y, event->state};
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->emit("window://focus", "null");
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Impl*>(data)->emit("window://blur", "null");
    return FALSE;
}

// The page stops its decorations while the window is minimised; the webview itself is not told.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        bool minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        static_cast<Impl*>(data)->emit("window://minimized", minimized ? "true" : "false");
    }
    return FALSE;
}

void on_page_flushed(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    const GObjectOwned<JSCValue> answer(
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error));
    auto* impl = static_cast<Impl*>(data);
    if (error != nullptr) {
        // The page's process ending during the wait has already closed the window, with its own line.
        if (impl->window != nullptr) {
            log::warn(TARGET, "the page could not finish before closing: {}", error->message);
        }
        g_clear_error(&error);
    }
    impl->finish_close();
}

gboolean on_close_wait_over(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->close_wait = 0;
    log::warn(TARGET, "closing without the page's answer after {} ms", CLOSE_WAIT_MS);
    impl->finish_close();
    return G_SOURCE_REMOVE;
}

GdkDevice* seat_device(GdkWindow* window, bool keyboard) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(window));
    return keyboard ? gdk_seat_get_keyboard(seat) : gdk_seat_get_pointer(seat);
}

bool can_send_to_view(Impl* impl, bool keyboard) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(impl->view));
    return window != nullptr && seat_device(window, keyboard) != nullptr;
}

// A synthetic event for the view, as if it came from the seat's keyboard or pointer.
GdkEvent* event_for_view(Impl* impl, GdkEventType type, bool keyboard) {
    if (!can_send_to_view(impl, keyboard)) {
        return nullptr;
    }
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(impl->view));
    GdkDevice* device = seat_device(window, keyboard);
    GdkEvent* event = gdk_event_new(type);
    // The event owns a reference to its window and releases it when freed.
    reinterpret_cast<GdkEventAny*>(event)->window = GDK_WINDOW(g_object_ref(window));
    reinterpret_cast<GdkEventAny*>(event)->send_event = TRUE;
    gdk_event_set_device(event, device);
    return event;
}

// WebKit hands the page one key, and one pointer event, at a time, each once the page has handled the
// one before. A mark sent after the player's input is queued behind it: when the page sees it, the page
// has everything the window received before the close.
bool send_key_mark(Impl* impl) {
    GdkEvent* event = event_for_view(impl, GDK_KEY_PRESS, true);
    if (event == nullptr) {
        return false;
    }
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = INPUT_MARK_KEYVAL;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(
            gdk_keymap_get_for_display(gdk_window_get_display(event->key.window)), INPUT_MARK_KEYVAL, &keys,
            &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    gtk_widget_event(GTK_WIDGET(impl->view), event);
    gdk_event_free(event);
    return true;
}

bool send_pointer_mark(Impl* impl) {
    GdkEvent* event = event_for_view(impl, GDK_MOTION_NOTIFY, false);
    if (event == nullptr) {
        return false;
    }
    // Where the pointer is, with what it holds: a drag under way goes on unchanged.
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = impl->pointer.x;
    event->motion.y = impl->pointer.y;
    event->motion.state = impl->pointer.state;
    event->motion.x_root = INPUT_MARK_SCREEN + impl->pointer.x;
    event->motion.y_root = INPUT_MARK_SCREEN + impl->pointer.y;
    gtk_widget_event(GTK_WIDGET(impl->view), event);
    gdk_event_free(event);
    return true;
}

// A minimised window's page is handed no pointer move at all: a pointer mark would never reach it.
bool pointer_mark_can_arrive(Impl* impl) {
    GdkWindow* view = gtk_widget_get_window(GTK_WIDGET(impl->view));
    GdkWindow* top = gtk_widget_get_window(impl->window);
    return view != nullptr && top != nullptr && gdk_window_is_viewable(view) &&
           (gdk_window_get_state(top) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) == 0;
}

// Runs once the toolkit has handed on every input event that had reached the process before the close.
gboolean on_input_handed_on(gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->window == nullptr || impl->view == nullptr) {
        return G_SOURCE_REMOVE;
    }
    // The page is asked first, so it awaits the marks before they can reach it; it waits only for those
    // sent, and never longer than a short while for one lost on the way.
    const bool key = can_send_to_view(impl, true);
    const bool pointer = can_send_to_view(impl, false) && pointer_mark_can_arrive(impl);
    impl->marks_sent = true;
    std::string body = fmt::format("return window.__QL_IPC__?.flush?.({{key:{},pointer:{}}});", key, pointer);
    webkit_web_view_call_async_javascript_function(impl->view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_page_flushed, impl);
    if (key) {
        send_key_mark(impl);
    }
    if (pointer) {
        send_pointer_mark(impl);
    }
    return G_SOURCE_REMOVE;
}

// Every close of the window starts here: the desktop's (Alt+F4, the taskbar, a log-out), the page's own
// button and the end signals. The window goes once the page has taken the input it was given and saved
// what it holds, or after a short while; a page whose process has ended cannot answer, so it goes at once.
void begin_close(Impl* impl) {
    if (impl->closing) {
        return;
    }
    impl->closing = true;
    if (impl->page_gone) {
        log::warn(TARGET, "the page could not finish before closing: {}", "its process has ended");
        impl->finish_close();
        return;
    }
    impl->close_wait = g_timeout_add(CLOSE_WAIT_MS, on_close_wait_over, impl);
    // Input the X server sent before now is read into the toolkit's queue, and handed on before the idle.
    gdk_display_sync(gtk_widget_get_display(impl->window));
    g_idle_add_full(G_PRIORITY_DEFAULT + 1, on_input_handed_on, impl, nullptr);
}

// A second close while the first waits for the page is the same request.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    begin_close(static_cast<Impl*>(data));
    return TRUE;
}

// A log-out may send SIGTERM and SIGHUP together; a signal during the wait is the same request as the
// one that began it. Someone who insists ends it at once: with a third signal, or Ctrl+C pressed twice.
void on_end_signal(Impl* impl, int signal) {
    if (impl->window == nullptr) {
        impl->quit(0);
        return;
    }
    const bool insists =
        impl->closing && (impl->close_signals >= 2 || (signal == SIGINT && impl->close_interrupts >= 1));
    ++impl->close_signals;
    impl->close_interrupts += signal == SIGINT ? 1 : 0;
    if (insists) {
        log::warn(TARGET, "closing at once on a repeated signal");
        impl->finish_close();
        return;
    }
    begin_close(impl);
}

gboolean on_end_signals(gint, GIOCondition, gpointer data) {
    for (int signal : take_end_signals()) {
        on_end_signal(static_cast<Impl*>(data), signal);
    }
    return G_SOURCE_CONTINUE;
}

std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "it crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "it went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "it was ended on request";
    }
    return "for an unknown reason";
}

// The window would keep the page's last picture and ignore every click. The page is loaded again and
// starts afresh: it asks what runs (a game, a download) instead of starting anything itself.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->page_gone = true;
    if (impl->closing) {
        log::error(TARGET, "the page's process ended while closing: {}", termination_reason(reason));
        log::warn(TARGET, "the page could not finish before closing: {}", "its process has ended");
        impl->finish_close();
        return;
    }
    if (g_get_monotonic_time() - impl->page_loaded_at >= PAGE_SETTLED_US) {
        impl->page_reloads = 0;
    }
    if (impl->page_reloads >= PAGE_RELOADS) {
        log::error(
            TARGET,
            "the page's process ended: {}; it ended {} times soon after loading, so it is not loaded again",
            termination_reason(reason), PAGE_RELOADS + 1);
        return;
    }
    ++impl->page_reloads;
    log::error(TARGET, "the page's process ended: {}; loading the page again", termination_reason(reason));
    impl->page_loaded_at = g_get_monotonic_time();
    webkit_web_view_reload(view);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        static_cast<Impl*>(data)->page_gone = false;
    }
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->close_wait != 0) {
        g_source_remove(impl->close_wait);
        impl->close_wait = 0;
    }
    impl->view = nullptr;
    impl->window = nullptr;
    impl->quit(0);
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (impl->window != nullptr) {
        gtk_widget_destroy(impl->window);
    }
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
    webkit_application_info_set_name(info.get(), impl->ctx.package.package_name.c_str());
    webkit_application_info_set_version(info.get(), static_cast<guint64>(impl->ctx.package.major),
                                        static_cast<guint64>(impl->ctx.package.minor),
                                        static_cast<guint64>(impl->ctx.package.patch));
    webkit_automation_session_set_application_info(session, info.get());
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), impl);
}

} // namespace

WebKitWebView* Builder::Impl::create_view() {
    // The view keeps its own references to the context and the content manager.
    const GObjectOwned<WebKitWebContext> web_context(webkit_web_context_new());
    std::string scheme(SCHEME);
    webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), on_scheme_request, this,
                                           nullptr);
    // A secure context, so the page may use the clipboard; CORS-enabled for its module scripts.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (automation) {
        webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
        g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }

    const GObjectOwned<WebKitUserContentManager> content(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "ipc", nullptr);
    g_signal_connect(content.get(), "script-message-with-reply-received::ipc", G_CALLBACK(on_ipc), this);

    auto* web_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
                     content.get(), "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    apply_web_settings(web_context.get(), webkit_web_view_get_settings(web_view));
    // The page copies its error report after asking the native side for the report line; by the time
    // that answer arrives WebKit no longer counts the click as a user gesture and refuses the write.
    // The view only ever shows our own page, so clipboard access needs no gesture.
    webkit_settings_set_javascript_can_access_clipboard(webkit_web_view_get_settings(web_view), TRUE);

    g_signal_connect(web_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(web_view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(web_view, "button-release-event", G_CALLBACK(on_button_release), this);
    g_signal_connect(web_view, "motion-notify-event", G_CALLBACK(on_motion), this);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(web_view, "close", G_CALLBACK(on_view_close), this);
    lock_down_browser_chrome(web_view);
    if (!ctx.window.file_drop) {
        gtk_drag_dest_unset(GTK_WIDGET(web_view));
    }
    return web_view;
}

void Builder::Impl::create_window() {
    const WindowConfig& config = ctx.window;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* gtk_win = GTK_WINDOW(window);
    gtk_window_set_title(gtk_win, config.title.c_str());
    gtk_window_set_default_size(gtk_win, config.width, config.height);
    if (!config.resizable) {
        // A fixed window takes its size from its request, not from the default size.
        gtk_widget_set_size_request(window, config.width, config.height);
    }
    gtk_window_set_resizable(gtk_win, config.resizable ? TRUE : FALSE);
    gtk_window_set_decorated(gtk_win, config.decorations ? TRUE : FALSE);
    gtk_window_set_accept_focus(gtk_win, config.focus ? TRUE : FALSE);
    gtk_window_set_focus_on_map(gtk_win, config.focus ? TRUE : FALSE);
    if (config.center) {
        gtk_window_set_position(gtk_win, GTK_WIN_POS_CENTER);
    }

    const GBytesOwned pixels(g_bytes_new(ctx.icon.data(), ctx.icon.size()));
    const GObjectOwned<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                                 ICON_SIZE, ICON_SIZE, ICON_SIZE * 4));
    gtk_window_set_icon(gtk_win, icon.get());

    trace_startup("window-made");
    view = create_view();
    trace_startup("view-made");
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    trace_window_startup(window, view);

    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);

    gtk_widget_realize(window);
    if (!config.maximizable) {
        GdkWMFunction functions = static_cast<GdkWMFunction>(
            GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE | (config.resizable ? GDK_FUNC_RESIZE : 0));
        gdk_window_set_functions(gtk_widget_get_window(window), functions);
    }
}

void Builder::Impl::show_window() {
    const WindowConfig& config = ctx.window;
    GtkWindow* gtk_win = GTK_WINDOW(window);
    if (config.visible) {
        gtk_widget_show_all(window);
        if (config.focus) {
            gtk_window_present(gtk_win);
        }
    }
}

Builder::Builder() : m_impl(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin_opener(ChildEnvironment child_environment) {
    m_impl->gio_opener.child_environment = std::move(child_environment);
    m_impl->opener = &m_impl->gio_opener;
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    m_impl->setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    m_impl->invoke = std::move(handler);
    return *this;
}

bridge::Shell Builder::shell() {
    return bridge::Shell{*m_impl, *m_impl, *m_impl};
}

int Builder::run(Context context) {
    Impl& impl = *m_impl;
    impl.ctx = std::move(context);
    if (!impl.invoke) {
        impl.invoke = [](std::string command, std::optional<json>,
                         std::shared_ptr<bridge::Responder> responder) {
            responder->reject(fmt::format("Command {} not found", command));
        };
    }
    // WebKitWebDriver starts the launcher with the inspector server address; only then, and only in
    // builds for tests and demos, is the view handed to an automation session.
    impl.automation = AUTOMATION_BUILD && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fputs("Failed to initialize gtk backend!\n", stderr);
        std::abort();
    }
    g_set_application_name(impl.ctx.product_name.c_str());
    trace_startup("gtk-ready");

    impl.loop.reset(g_main_loop_new(nullptr, FALSE));
    impl.loop_running = true;
    // Signals caught since the process began are the main loop's from here on.
    catch_end_signals();
    g_unix_fd_add(end_signal_fd(), G_IO_IN, on_end_signals, &impl);
    hand_end_signals_to_loop();
    // The window is made once the loop runs, then the setup step, and only then is the page loaded, so
    // no page call is served before the setup step. The load is asked for before the window is shown:
    // starting the web process is the longest step of the start-up, and it overlaps the mapping.
    post_to_main([&impl] {
        impl.create_window();
        trace_startup("window-created");
        if (impl.setup) {
            if (auto done = impl.setup(impl); !done) {
                std::fprintf(stderr, "Failed to setup app: %s\n", done.error().c_str());
                std::abort();
            }
        }
        trace_startup("setup-done");
        std::string url = fmt::format("{}/{}", ORIGIN, impl.ctx.window.url);
        impl.page_loaded_at = g_get_monotonic_time();
        webkit_web_view_load_uri(impl.view, url.c_str());
        impl.show_window();
    });
    g_main_loop_run(impl.loop.get());
    impl.loop_running = false;
    return impl.exit_status;
}

} // namespace app_lib::shell
