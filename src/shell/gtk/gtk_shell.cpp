#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "shell/gtk/assets.hpp"

namespace qrn::gtk {

namespace {

// The page side of the bridge, in the page's own script world: each call goes out as JSON text in
// a DOM event and its JSON envelope comes back the same way, so results and error texts cross
// unchanged; the promise rejects with the text itself.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__QRN__) return;
  const waiting = new Map();
  let next = 0;
  document.addEventListener('qrn-reply', (e) => {
    const text = String(e.detail);
    const id = text.slice(0, text.indexOf(':'));
    const settle = waiting.get(id);
    if (!settle) return;
    waiting.delete(id);
    settle(text.slice(id.length + 1));
  });
  const post = (message) => new Promise((resolve) => {
    const id = String(++next);
    const text = JSON.stringify(message);
    waiting.set(id, resolve);
    document.dispatchEvent(new CustomEvent('qrn-call', { detail: `${id}:${text}` }));
  });
  const invoke = async (command, args) => {
    const reply = JSON.parse(await post({ cmd: String(command), args: args === undefined ? {} : args }));
    if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw reply.error;
    return reply.ok;
  };
  Object.defineProperty(window, '__QRN__', { value: Object.freeze({ invoke }), enumerable: false });
})();)JS";

// The host's message handler exists only in this script world, and its one script runs only in
// the top frame of the station's own pages: a frame, whatever its origin, has no way to the host.
// The script carries the page's calls to the handler and the answers back.
constexpr const char* kBridgeWorld = "qrn-bridge";
constexpr const char* kRelayScript = R"JS((() => {
  const host = window.webkit.messageHandlers.qrn;
  const answer = (id, text) => document.dispatchEvent(new CustomEvent('qrn-reply', { detail: `${id}:${text}` }));
  document.addEventListener('qrn-call', (e) => {
    const text = typeof e.detail === 'string' ? e.detail : '';
    const cut = text.indexOf(':');
    if (cut < 1) return;
    const id = text.slice(0, cut);
    host.postMessage(text.slice(cut + 1)).then((reply) => answer(id, reply),
      (error) => answer(id, JSON.stringify({ error: String(error) })));
  });
  window.addEventListener('load', () => { host.postMessage(JSON.stringify({ event: 'load' })).catch(() => {}); },
    { once: true });
})();)JS";

constexpr const char* kMessageHandler = "qrn";

// Only the station's own pages get the bridge and the globals; a page from elsewhere that ends up
// in a window (a followed link, a redirect) must not reach the host's commands.
constexpr const char* kOwnPages[] = {"qrn://localhost/*", nullptr};

bool is_own_page(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri != nullptr && g_str_has_prefix(uri, std::string(kAssetOrigin).c_str());
}

void add_page_script(WebKitUserContentManager* content, const char* source,
                     const char* world = nullptr) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 kOwnPages, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kOwnPages,
                                       nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Everything about one window; touched only on the UI thread.
struct NativeWindow {
    std::string label;
    GtkWidget* window = nullptr;  // null once the window is gone
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool load_committed = false;
    bool locked = false;      // a kiosk (WindowConfig::locked)
    std::string page;         // the URI it shows
    bool fullscreen = false;  // asked for, or last reported by the window manager
    // Where the window was last asked to go (logical pixels), until the window manager has
    // placed it on that monitor; full-screen follows it.
    std::optional<GdkPoint> requested_position;
};

void post_to_ui(std::function<void()> work) {
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

GdkMonitor* monitor_of(NativeWindow& native) {
    GdkDisplay* display = gtk_widget_get_display(native.window);
    if (native.requested_position) {
        // The window's centre once it lands where it was asked to go.
        int w = 0, h = 0;
        gtk_window_get_size(GTK_WINDOW(native.window), &w, &h);
        return gdk_display_get_monitor_at_point(display, native.requested_position->x + w / 2,
                                                native.requested_position->y + h / 2);
    }
    if (GdkWindow* gdk_window = gtk_widget_get_window(native.window))
        return gdk_display_get_monitor_at_window(display, gdk_window);
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
    return gdk_display_get_monitor(display, 0);
}

int monitor_index(GdkDisplay* display, GdkMonitor* monitor) {
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        if (gdk_display_get_monitor(display, i) == monitor) return i;
    return -1;
}

void apply_fullscreen(NativeWindow& native) {
    GtkWindow* window = GTK_WINDOW(native.window);
    if (!native.fullscreen) {
        gtk_window_unfullscreen(window);
        return;
    }
    GdkDisplay* display = gtk_widget_get_display(native.window);
    int index = monitor_index(display, monitor_of(native));
    if (index >= 0)
        gtk_window_fullscreen_on_monitor(window, gtk_widget_get_screen(native.window), index);
    else
        gtk_window_fullscreen(window);
}

// Keeps a shared owner alive as signal data for as long as the signal connection lasts.
template <class T>
void connect_owned(gpointer instance, const char* signal, GCallback callback,
                   std::shared_ptr<T> data) {
    g_signal_connect_data(
        instance, signal, callback, new std::shared_ptr<T>(std::move(data)),
        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<T>*>(p); },
        GConnectFlags(0));
}

template <class T>
T& owned(gpointer data) {
    return **static_cast<std::shared_ptr<T>*>(data);
}

}  // namespace

struct GtkShell::Impl : std::enable_shared_from_this<GtkShell::Impl> {
    ShellOptions options;
    std::thread::id ui_thread = std::this_thread::get_id();
    InvokeHandler invoke;
    std::vector<std::shared_ptr<NativeWindow>> open;  // oldest first; UI thread only
    bool automation_view_given = false;
    // Pages load once the connection filter is in their window: until then their windows wait.
    bool filter_compiled = false;
    WebKitUserContentFilter* connection_filter = nullptr;  // held for the life of the process
    std::vector<std::weak_ptr<NativeWindow>> waiting_for_filter;
    bool probe_load = std::getenv("QRN_STARTUP_PROBE") != nullptr;
    bool load_probed = false;

    // Runs `work` on the UI thread and returns its outcome to the caller's thread.
    template <class F>
    auto on_ui(F work) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if (std::this_thread::get_id() == ui_thread) return work();
        std::packaged_task<R()> task(std::move(work));
        auto outcome = task.get_future();
        post_to_ui([&task] { task(); });
        return outcome.get();
    }

    std::shared_ptr<NativeWindow> find(const std::string& label) {
        for (auto& native : open)
            if (native->label == label) return native;
        return nullptr;
    }

    Result<std::shared_ptr<NativeWindow>> create(const WindowConfig& config);
    void load_page(NativeWindow& native);
    void filter_compiled_as(WebKitUserContentFilter* filter);
    void forget(NativeWindow& native);
    void on_message(NativeWindow& native, JSCValue* value, WebKitScriptMessageReply* reply);
};

namespace {

// Replies on the UI thread; the reply object and its script context stay referenced until then.
// The envelope is written as text around the result's own JSON text, so a large result (the
// order list) is never parsed back into a document on its way to the page.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context,
                const Result<std::string>& result) {
    std::string text =
        result ? "{\"ok\":" + *result + "}" : "{\"error\":" + dump_json(Json(result.error())) + "}";
    post_to_ui([reply, context, text = std::move(text)] {
        JSCValue* value = jsc_value_new_string(context, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
        g_object_unref(context);
        webkit_script_message_reply_unref(reply);
    });
}

class GtkWindowHandle final : public Window {
  public:
    GtkWindowHandle(std::shared_ptr<GtkShell::Impl> shell, std::shared_ptr<NativeWindow> native)
        : shell_(std::move(shell)), native_(std::move(native)), label_(native_->label) {}

    std::string label() const override { return label_; }

    Result<void> set_title(const std::string& title) override {
        return act([&](NativeWindow& n) -> Result<void> {
            gtk_window_set_title(GTK_WINDOW(n.window), title.c_str());
            return {};
        });
    }

    Result<void> eval(const std::string& script) override {
        return act([&](NativeWindow& n) -> Result<void> {
            if (!n.load_committed) {
                // Not loading yet: run it at the start of the page's load, where the page's
                // own scripts can read what it sets.
                add_page_script(n.content, script.c_str());
                return {};
            }
            webkit_web_view_evaluate_javascript(n.view, script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
            return {};
        });
    }

    Result<void> show() override {
        return act([](NativeWindow& n) -> Result<void> {
            gtk_widget_show_all(n.window);
            return {};
        });
    }

    Result<void> set_focus() override {
        return act([](NativeWindow& n) -> Result<void> {
            gtk_window_present(GTK_WINDOW(n.window));
            return {};
        });
    }

    Result<void> set_position(int x, int y) override {
        return act([&](NativeWindow& n) -> Result<void> {
            int scale = std::max(1, gtk_widget_get_scale_factor(n.window));
            GdkPoint point{x / scale, y / scale};
            gtk_window_move(GTK_WINDOW(n.window), point.x, point.y);
            n.requested_position = point;
            if (n.fullscreen) apply_fullscreen(n);  // follow the move to the new monitor
            return {};
        });
    }

    Result<void> set_size(int width, int height) override {
        return act([&](NativeWindow& n) -> Result<void> {
            if (width <= 0 || height <= 0) return fail("invalid window size");
            int scale = std::max(1, gtk_widget_get_scale_factor(n.window));
            gtk_window_resize(GTK_WINDOW(n.window), std::max(1, width / scale),
                              std::max(1, height / scale));
            return {};
        });
    }

    Result<void> set_fullscreen(bool on) override {
        return act([&](NativeWindow& n) -> Result<void> {
            n.fullscreen = on;
            apply_fullscreen(n);
            return {};
        });
    }

    Result<bool> is_fullscreen() override {
        return act([](NativeWindow& n) -> Result<bool> { return n.fullscreen; });
    }

    Result<void> close() override {
        return act([](NativeWindow& n) -> Result<void> {
            gtk_widget_destroy(n.window);
            return {};
        });
    }

    Result<std::vector<MonitorInfo>> available_monitors() override {
        return act([](NativeWindow& n) -> Result<std::vector<MonitorInfo>> {
            GdkDisplay* display = gtk_widget_get_display(n.window);
            std::vector<MonitorInfo> monitors;
            for (int i = 0, count = gdk_display_get_n_monitors(display); i < count; ++i) {
                GdkMonitor* monitor = gdk_display_get_monitor(display, i);
                GdkRectangle area;
                gdk_monitor_get_geometry(monitor, &area);
                int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
                MonitorInfo info;
                if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
                info.x = area.x * scale;
                info.y = area.y * scale;
                info.width = area.width * scale;
                info.height = area.height * scale;
                monitors.push_back(std::move(info));
            }
            return monitors;
        });
    }

  private:
    template <class F>
    auto act(F work) -> std::invoke_result_t<F, NativeWindow&> {
        return shell_->on_ui([&]() -> std::invoke_result_t<F, NativeWindow&> {
            if (native_->window == nullptr) return fail("window `" + label_ + "` is closed");
            return work(*native_);
        });
    }

    std::shared_ptr<GtkShell::Impl> shell_;
    std::shared_ptr<NativeWindow> native_;
    std::string label_;
};

struct WindowSignals {
    std::shared_ptr<GtkShell::Impl> shell;
    std::shared_ptr<NativeWindow> native;
};

void on_destroy(GtkWidget*, gpointer data) {
    auto& s = owned<WindowSignals>(data);
    s.shell->forget(*s.native);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto& native = *owned<WindowSignals>(data).native;
    if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)
        native.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (!native.locked) return FALSE;
    // A kiosk put out of full screen or minimised by anything (a window manager's key) comes back.
    if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED)
        gtk_window_deiconify(GTK_WINDOW(native.window));
    if ((event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) && !native.fullscreen) {
        native.fullscreen = true;
        apply_fullscreen(native);
    }
    return FALSE;
}

// The window manager's close (its button, Alt+F4) leaves a kiosk open: staff leave with the PIN.
gboolean on_locked_delete(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

// Keys that reload, close or go back reach neither a kiosk's window nor its page.
gboolean on_locked_key(GtkWidget*, GdkEventKey* event, gpointer) {
    const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
    const bool ctrl = mods == GDK_CONTROL_MASK || mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    const bool alt = mods == GDK_MOD1_MASK;
    switch (gdk_keyval_to_lower(event->keyval)) {
        case GDK_KEY_F5:
        case GDK_KEY_Reload:
        case GDK_KEY_Refresh:
        case GDK_KEY_Back:
        case GDK_KEY_Forward:
        case GDK_KEY_Close:
            return TRUE;
        case GDK_KEY_r:
        case GDK_KEY_w:
        case GDK_KEY_q:
            return ctrl;
        case GDK_KEY_F4:
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
            return alt;
        default:
            return FALSE;
    }
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
    auto& native = *owned<WindowSignals>(data).native;
    if (!native.requested_position) return FALSE;
    // Once the window sits on the monitor it was sent to, its real position counts again.
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    if (gdk_window && gdk_display_get_monitor_at_window(display, gdk_window) == monitor_of(native))
        native.requested_position.reset();
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) owned<WindowSignals>(data).native->load_committed = true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    // The station stays on its own pages, in the window and in any frame: a link, a redirect, a
    // script or a dropped file or link that points elsewhere is refused, and no page opens a
    // window of its own (the host opens the customer windows).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A station is one page: going back or forward could only reload it.
        const bool history = webkit_navigation_action_get_navigation_type(action) ==
                             WEBKIT_NAVIGATION_TYPE_BACK_FORWARD;
        if (!history && uri && g_str_has_prefix(uri, std::string(kAssetOrigin).c_str()))
            return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// WebKit asks to close a view for the page's window.close() and when a WebDriver session ends: the
// window closes, as with its own close button, except a kiosk's, which staff leave with the PIN.
void on_close_requested(WebKitWebView*, gpointer data) {
    auto& native = *owned<WindowSignals>(data).native;
    if (!native.locked && native.window) gtk_widget_destroy(native.window);
}

// No menu on a right click or a long press: its Back, Forward and Reload would take the station
// off its page or drop what the page holds only in memory.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    return TRUE;
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                   gpointer) {
    if (reason == WEBKIT_WEB_PROCESS_CRASHED) {
        log_stderr("[WARN] the page's web process crashed; reloading the page");
        webkit_web_view_reload(view);
    }
    return FALSE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto& s = owned<WindowSignals>(data);
    s.shell->on_message(*s.native, value, reply);
    return TRUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto& shell = **static_cast<std::shared_ptr<GtkShell::Impl>*>(data);
    // The driver drives the application's own main window, as it stands.
    if (shell.automation_view_given) return nullptr;
    auto main = shell.find("main");
    if (!main) return nullptr;
    shell.automation_view_given = true;
    return main->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "quorvane-pos");
    webkit_application_info_set_version(info, 1, 2, 20);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

}  // namespace

void GtkShell::Impl::on_message(NativeWindow& native, JSCValue* value,
                                WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

    if (!is_own_page(native.view)) {
        send_reply(reply, context, fail("calls are accepted only from the station's own pages"));
        return;
    }
    Result<Json> request = fail("invalid request: not a JSON text");
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        request = parse_json(text);
        g_free(text);
    }
    if (request && request->is_object() && request->contains("event")) {
        if (probe_load && !load_probed && (*request)["event"] == "load" && native.label == "main") {
            load_probed = true;
            log_stderr("[startup] page load finished in window main");
        }
        send_reply(reply, context, std::string("null"));
        return;
    }
    if (!request || !request->is_object() || !request->contains("cmd") ||
        !(*request)["cmd"].is_string()) {
        send_reply(reply, context, fail("invalid request: expected {cmd, args}"));
        return;
    }
    std::string command = (*request)["cmd"].get<std::string>();
    Json args = request->contains("args") ? (*request)["args"] : Json::object();
    if (!invoke) {
        send_reply(reply, context, fail("command " + command + " not found"));
        return;
    }
    invoke(std::move(command), std::move(args), native.label,
           [reply, context](Result<std::string> result) { send_reply(reply, context, result); });
}

Result<std::shared_ptr<NativeWindow>> GtkShell::Impl::create(const WindowConfig& config) {
    if (find(config.label))
        return fail("a window with label `" + config.label + "` already exists");

    auto native = std::make_shared<NativeWindow>();
    native->label = config.label;
    auto signals = std::make_shared<WindowSignals>(WindowSignals{shared_from_this(), native});

    native->locked = config.locked;
    native->content = webkit_user_content_manager_new();
    add_page_script(native->content, kBridgeScript);
    add_page_script(native->content, kRelayScript, kBridgeWorld);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        native->content, kMessageHandler, kBridgeWorld);
    connect_owned(native->content, "script-message-with-reply-received::qrn",
                  G_CALLBACK(on_script_message), signals);

    native->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                                native->content, "is-controlled-by-automation",
                                                options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(native->content);  // the view holds it
    connect_owned(native->view, "load-changed", G_CALLBACK(on_load_changed), signals);
    g_signal_connect(native->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(native->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    connect_owned(native->view, "close", G_CALLBACK(on_close_requested), signals);
    // A kiosk's page cannot take an element full-screen, so Escape has no full screen to leave.
    if (config.locked)
        webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(native->view), FALSE);
    if (!config.composited)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(native->view),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(native->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     nullptr);

    native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(native->window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(config.width),
                                static_cast<int>(config.height));
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_keep_above(window, config.always_on_top);
    if (config.min_width || config.min_height)
        gtk_widget_set_size_request(GTK_WIDGET(native->view),
                                    static_cast<int>(config.min_width.value_or(-1)),
                                    static_cast<int>(config.min_height.value_or(-1)));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(native->view));
    connect_owned(native->window, "destroy", G_CALLBACK(on_destroy), signals);
    connect_owned(native->window, "window-state-event", G_CALLBACK(on_window_state), signals);
    connect_owned(native->window, "configure-event", G_CALLBACK(on_configure), signals);
    if (config.locked) {
        g_signal_connect(native->window, "delete-event", G_CALLBACK(on_locked_delete), nullptr);
        g_signal_connect(native->window, "key-press-event", G_CALLBACK(on_locked_key), nullptr);
    }

    if (config.fill_screen && !config.fullscreen) {
        GdkDisplay* display = gdk_display_get_default();
        GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
        if (!monitor && display && gdk_display_get_n_monitors(display) > 0)
            monitor = gdk_display_get_monitor(display, 0);
        if (monitor) {
            GdkRectangle area{};
            gdk_monitor_get_workarea(monitor, &area);
            gtk_window_set_default_size(window, area.width, area.height);
            gtk_window_move(window, area.x, area.y);
        }
        // Under automation the window keeps a size a driver can change; it still fills the screen.
        if (!options.automation) gtk_window_maximize(window);
    }
    if (config.fullscreen) {
        native->fullscreen = true;
        apply_fullscreen(*native);
    }
    open.push_back(native);
    native->page = page_uri(config.url);
    if (filter_compiled)
        load_page(*native);
    else
        waiting_for_filter.push_back(native);
    gtk_widget_show_all(native->window);
    if (config.focused) gtk_window_present(window);
    return native;
}

void GtkShell::Impl::load_page(NativeWindow& native) {
    if (connection_filter)
        webkit_user_content_manager_add_filter(native.content, connection_filter);
    webkit_web_view_load_uri(native.view, native.page.c_str());
}

void GtkShell::Impl::filter_compiled_as(WebKitUserContentFilter* filter) {
    filter_compiled = true;
    connection_filter = filter;
    for (auto& waiting : waiting_for_filter)
        if (auto native = waiting.lock(); native && native->window) load_page(*native);
    waiting_for_filter.clear();
}

void GtkShell::Impl::forget(NativeWindow& native) {
    native.window = nullptr;
    native.view = nullptr;
    native.content = nullptr;
    std::erase_if(open, [&](const auto& n) { return n.get() == &native; });
    // The application ends with its last window.
    if (open.empty()) gtk_main_quit();
}

Result<void> open_display(int& argc, char**& argv) {
    // X11 first: the customer display is placed on its monitor by position, which Wayland
    // does not let an application do.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(&argc, &argv)) return fail("no display");
    return {};
}

std::string page_uri(const std::string& page) { return std::string(kAssetOrigin) + page; }

GtkShell::GtkShell(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkShell::~GtkShell() = default;

std::shared_ptr<GtkShell> GtkShell::create(ShellOptions options) {
    auto impl = std::make_shared<Impl>();
    impl->options = options;
    WebKitWebContext* context = webkit_web_context_get_default();
    register_assets(context);
    compile_connection_filter(
        [impl](WebKitUserContentFilter* filter) { impl->filter_compiled_as(filter); });
    if (options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect_data(
            context, "automation-started", G_CALLBACK(on_automation_started),
            new std::shared_ptr<Impl>(impl),
            [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Impl>*>(p); },
            GConnectFlags(0));
    }
    return std::shared_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

void GtkShell::set_invoke_handler(InvokeHandler handler) { impl_->invoke = std::move(handler); }

void GtkShell::run() {
    if (!impl_->open.empty()) gtk_main();
}

std::shared_ptr<Window> GtkShell::find_window(const std::string& label) {
    return impl_->on_ui([&]() -> std::shared_ptr<Window> {
        auto native = impl_->find(label);
        if (!native) return nullptr;
        return std::make_shared<GtkWindowHandle>(impl_, native);
    });
}

std::vector<std::shared_ptr<Window>> GtkShell::windows() {
    return impl_->on_ui([&] {
        std::vector<std::shared_ptr<Window>> list;
        for (auto& native : impl_->open)
            list.push_back(std::make_shared<GtkWindowHandle>(impl_, native));
        return list;
    });
}

Result<std::shared_ptr<Window>> GtkShell::create_window(const WindowConfig& config) {
    return impl_->on_ui([&]() -> Result<std::shared_ptr<Window>> {
        auto native = QRN_TRY(impl_->create(config));
        return std::shared_ptr<Window>(std::make_shared<GtkWindowHandle>(impl_, native));
    });
}

}  // namespace qrn::gtk
