// The desktop web-view shell on GTK 3 and WebKitGTK 4.1: the windows' life and the main-thread
// posting.
//
// Pages come only from our own scheme (tovrik://localhost/...), served from the embedded assets
// (asset_scheme.cpp); every other navigation is refused. Commands and events pass through the page
// bridge (page_bridge.cpp). A second start of the program hands its arguments to the first
// (instance_slot.cpp); a termination signal (session_end.cpp) closes the program like its windows do.
#include "platform/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/global_shortcuts.h"
#include "platform/linux/input_shape.h"
#include "platform/linux/instance_slot.h"
#include "platform/linux/overlay_stacking.h"
#include "platform/linux/page_shape.h"
#include "platform/linux/session_end.h"
#include "platform/linux/shell_internal.h"
#include "platform/linux/x_display.h"
#include "platform/process.h"

namespace platform {

namespace shell_internal {

ShellState* state = nullptr;

namespace {

std::shared_ptr<AppHandle::Impl> handle_impl;

}  // namespace

AppHandle app_handle() { return AppHandle(handle_impl); }

// --- main-thread posting -------------------------------------------------------------------------

namespace {

// The thread that built the shell; GTK and WebKit are used from it alone.
std::atomic<std::thread::id> main_thread{};

gboolean run_posted(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

// On the main thread the work runs at once. From any other thread it always waits in the main
// context: g_main_context_invoke would run it on the calling thread whenever the loop does not hold
// the context (before the loop starts and after it ends), and work left when the loop has ended
// never runs.
void post_main(std::function<void()> fn) {
    if (std::this_thread::get_id() == main_thread.load()) {
        try {
            fn();
        } catch (...) {
        }
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_posted, new std::function<void()>(std::move(fn)), free_posted);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

ShellWindow* find_window(const std::string& label) {
    if (!state) return nullptr;
    for (auto& w : state->windows)
        if (w.def.label == label && w.window) return &w;
    return nullptr;
}

bool shows_our_origin(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri || !state) return false;
    const std::string prefix = state->origin + "/";
    return std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

}  // namespace shell_internal

using namespace shell_internal;

namespace {

// --- windows ----------------------------------------------------------------------------------------

void report_window(ShellWindow* w, WindowEvent ev) {
    if (!w || !state || !state->hooks.on_window_event) return;
    state->hooks.on_window_event(app_handle(), w->def.label, ev);
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    for (auto& w : state->windows)
        if (w.window == widget) report_window(&w, WindowEvent::CloseRequested);
    return FALSE;  // closing destroys the window
}

void on_destroy(GtkWidget* widget, gpointer) {
    for (auto& w : state->windows) {
        if (w.window != widget) continue;
        w.window = nullptr;
        w.view = nullptr;
        report_window(&w, WindowEvent::Destroyed);
    }
}

void on_show(GtkWidget* widget, gpointer) {
    for (auto& w : state->windows)
        if (w.window == widget) report_window(&w, WindowEvent::Shown);
}

gboolean on_map_event(GtkWidget* widget, GdkEvent*, gpointer) {
    if (!state) return FALSE;
    for (auto& w : state->windows)
        if (w.window == widget && w.click_through) set_input_shape_empty(gtk_widget_get_window(widget), true);
    return FALSE;
}

void on_hide(GtkWidget* widget, gpointer) {
    for (auto& w : state->windows)
        if (w.window == widget) report_window(&w, WindowEvent::Hidden);
}

gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    for (auto& w : state->windows)
        if (w.window == widget) report_window(&w, WindowEvent::Focused);
    return FALSE;
}

gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer) {
    for (auto& w : state->windows)
        if (w.window == widget) report_window(&w, WindowEvent::Unfocused);
    return FALSE;
}

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    const std::string prefix = state->origin + "/";
    const bool ours = uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
    // New windows never open; navigation stays on our own origin (a dropped file goes nowhere).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !ours) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    (void)view;
    return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Capture requests are granted only to our own pages in a window made for capture; every other
// permission keeps the web view's default answer, which is no.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    bool allowed = false;
    for (auto& w : state->windows)
        if (w.view == view) allowed = w.def.media_capture && shows_our_origin(view);
    if (allowed) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
}

// The pages' alerts and confirmations are the program's own dialogs over the window that asked,
// with the page's text and the same buttons. They are answered in the main loop, which runs on
// meanwhile; the page waits for the answer. Other kinds keep the web view's own dialog.
void on_script_dialog_response(GtkDialog* dialog, gint response, gpointer p) {
    auto* script_dialog = static_cast<WebKitScriptDialog*>(p);
    if (webkit_script_dialog_get_dialog_type(script_dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Also when the window that asked goes first: the page gets its answer (for a confirmation, no).
void on_script_dialog_destroy(GtkWidget*, gpointer p) {
    auto* script_dialog = static_cast<WebKitScriptDialog*>(p);
    webkit_script_dialog_close(script_dialog);
    webkit_script_dialog_unref(script_dialog);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script_dialog, gpointer) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script_dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    GtkWidget* parent = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWidget* dialog =
        gtk_message_dialog_new(gtk_widget_is_toplevel(parent) ? GTK_WINDOW(parent) : nullptr,
                               static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                               type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                               webkit_script_dialog_get_message(script_dialog));
    gtk_window_set_title(GTK_WINDOW(dialog), state->config.name.c_str());
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(on_script_dialog_response), script_dialog);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_script_dialog_destroy), webkit_script_dialog_ref(script_dialog));
    gtk_window_present(GTK_WINDOW(dialog));
    return TRUE;
}

void set_icon(GtkWindow* window, const std::vector<std::uint8_t>& rgba) {
    if (rgba.size() != 32 * 32 * 4) return;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    gtk_window_set_icon(window, pix);
    g_object_unref(pix);
    g_bytes_unref(bytes);
}

void set_window_background(GtkWidget* window, const GdkRGBA& colour) {
    gchar* rgba = gdk_rgba_to_string(&colour);
    const std::string css = std::string("window { background-color: ") + rgba + "; background-image: none; }";
    g_free(rgba);
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr))
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

// A hidden window's page, loaded once the first window's page has: both share one web process,
// whose first second belongs to the page that is shown.
struct DeferredLoad {
    WebKitWebView* view;  // cleared if the window goes first
    std::string url;
};

void on_first_page_load(WebKitWebView* first, WebKitLoadEvent event, gpointer p) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    auto* load = static_cast<DeferredLoad*>(p);
    if (load->view) {
        g_object_remove_weak_pointer(G_OBJECT(load->view), reinterpret_cast<gpointer*>(&load->view));
        webkit_web_view_load_uri(load->view, load->url.c_str());
        load->view = nullptr;
    }
    g_signal_handlers_disconnect_by_data(first, p);
}

void load_after(WebKitWebView* first, WebKitWebView* view, const std::string& url) {
    auto* load = new DeferredLoad{view, url};
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&load->view));
    g_signal_connect_data(
        first, "load-changed", G_CALLBACK(on_first_page_load), load,
        [](gpointer p, GClosure*) {
            auto* load = static_cast<DeferredLoad*>(p);
            if (load->view)
                g_object_remove_weak_pointer(G_OBJECT(load->view), reinterpret_cast<gpointer*>(&load->view));
            delete load;
        },
        GConnectFlags(0));
}

bool create_window(ShellWindow& w, std::string& error) {
    const WindowDef& d = w.def;
    attach_page_bridge(w);

    // Every window after the first shares the first one's web process: the hidden overlay's page
    // would otherwise start a process of its own (about 175 MB) while the main page loads.
    WebKitWebView* related = nullptr;
    for (const auto& other : state->windows)
        if (&other != &w && other.view && !related) related = other.view;
    GtkWidget* view = related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                        "user-content-manager", w.content, nullptr))
                              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state->context,
                                                        "user-content-manager", w.content, nullptr));
    if (!view) {
        error = "the web view of window " + d.label + " cannot be created";
        return false;
    }
    w.view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, d.media_capture);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w.window = win;
    GtkWindow* gw = GTK_WINDOW(win);
    if (!d.title.empty()) gtk_window_set_title(gw, d.title.c_str());
    gtk_window_set_default_size(gw, d.width, d.height);
    if (d.min_width || d.min_height) {
        GdkGeometry geo{};
        geo.min_width = d.min_width.value_or(0);
        geo.min_height = d.min_height.value_or(0);
        gtk_window_set_geometry_hints(gw, nullptr, &geo, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(gw, d.resizable);
    gtk_window_set_decorated(gw, d.decorations);
    gtk_window_set_keep_above(gw, d.always_on_top);
    gtk_window_set_skip_taskbar_hint(gw, d.skip_taskbar);
    gtk_window_set_skip_pager_hint(gw, d.skip_taskbar);
    gtk_window_set_accept_focus(gw, d.focus);
    gtk_window_set_focus_on_map(gw, d.focus);
    // Only asked to be kept above, it would go below a focused full-screen game; so a window kept
    // above that never takes the focus (the overlay) is taken from the manager (overlay_stacking.h).
    if (d.always_on_top && !d.focus) keep_above_all_windows(win);
    set_icon(gw, state->config.icon_rgba);

    if (d.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(win);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(win, visual);
        gtk_widget_set_app_paintable(win, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w.view, &clear);
        fit_shape_to_page(win, w.view);
    } else if (d.background) {
        GdkRGBA bg{d.background->r / 255.0, d.background->g / 255.0, d.background->b / 255.0, d.background->a / 255.0};
        webkit_web_view_set_background_color(w.view, &bg);
        // The web view draws nothing until its page has a first frame (seconds on a slow start):
        // until then the window's own background shows, so it gets the page colour too.
        set_window_background(win, bg);
    }

    gtk_container_add(GTK_CONTAINER(win), view);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), nullptr);
    g_signal_connect(win, "show", G_CALLBACK(on_show), nullptr);
    g_signal_connect(win, "hide", G_CALLBACK(on_hide), nullptr);
    g_signal_connect(win, "map-event", G_CALLBACK(on_map_event), nullptr);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);

    const std::string url = state->origin + "/" + d.page;
    if (related && !d.visible) load_after(related, w.view, url);
    else webkit_web_view_load_uri(w.view, url.c_str());
    gtk_widget_show(view);
    // A hidden window stays unrealized until it is first shown: its page loads and runs all the
    // same, but the web process draws nothing for it, and a realized view would hold a compositing
    // surface there (about 8 MB) for as long as the window stays hidden.
    if (d.visible) gtk_widget_show(win);
    return true;
}

// The end of the session ends the program as closing its windows does: the windows are destroyed,
// their window events run, and the loop ends with 0, so the program's own exit steps follow.
void close_for_session_end() {
    if (!state) return;
    for (auto& w : state->windows)
        if (w.window) gtk_widget_destroy(w.window);
    state->exit_code = 0;
    if (state->loop) g_main_loop_quit(state->loop);
}

void report_exit() {
    if (!state || state->exit_reported) return;
    state->exit_reported = true;
    if (state->hooks.on_run_event) state->hooks.on_run_event(app_handle(), RunEvent::Exit);
}

// A lost display is a session end too, but nothing may touch the windows now: the exit steps run
// here, on the main thread, and the process ends with 0. The hotkey's grabs died with the server:
// its exit step must not wait for an answer from there.
void end_without_display() {
    shortcuts_server_lost();
    report_exit();
    app_handle().end_now(0);
}

}  // namespace

// --- AppHandle --------------------------------------------------------------------------------------

struct AppHandle::Impl {};

void AppHandle::post(std::function<void()> fn) const { post_main(std::move(fn)); }

void AppHandle::exit(int code) const {
    post_main([code] {
        if (!state) return;
        state->exit_code = code;
        if (state->loop) g_main_loop_quit(state->loop);
    });
}

void AppHandle::restart() const {
    // The new process must find the single-instance slot free, so release it first.
    instance_slot::release();
    if (auto exe = own_executable()) spawn_detached(*exe, own_arguments());
    // Our own output only: every stream would include standard input's lock.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}

void AppHandle::end_now(int code) const {
    // Also from a task thread: removing the watch is safe across threads, and the process ends
    // before the main loop could use the slot again.
    instance_slot::release();
    // Our own output only: every stream would include standard input's lock.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

bool AppHandle::exists(const std::string& label) const { return find_window(label) != nullptr; }

bool AppHandle::show(const std::string& label) const {
    ShellWindow* w = find_window(label);
    if (!w) return false;
    gtk_widget_show(w->window);
    return true;
}

bool AppHandle::hide(const std::string& label) const {
    ShellWindow* w = find_window(label);
    if (!w) return false;
    gtk_widget_hide(w->window);
    return true;
}

bool AppHandle::focus(const std::string& label) const {
    ShellWindow* w = find_window(label);
    if (!w) return false;
    gtk_window_present(GTK_WINDOW(w->window));
    return true;
}

bool AppHandle::is_visible(const std::string& label) const {
    ShellWindow* w = find_window(label);
    return w && gtk_widget_get_visible(w->window);
}

bool AppHandle::set_ignore_cursor_events(const std::string& label, bool ignore) const {
    ShellWindow* w = find_window(label);
    if (!w) return false;
    w->click_through = ignore;
    if (gtk_widget_get_mapped(w->window)) set_input_shape_empty(gtk_widget_get_window(w->window), ignore);
    return true;
}

// --- build and run ----------------------------------------------------------------------------------

BuildResult shell_build(const ShellConfig& config, const ShellHooks& hooks, const std::vector<std::string>& args) {
    BuildResult result;
    if (state) {
        result.error = "the shell is already built";
        return result;
    }
    state = new ShellState();
    main_thread.store(std::this_thread::get_id());
    state->config = config;
    state->hooks = hooks;
    state->origin = config.scheme + "://" + kHost;
    handle_impl = std::make_shared<AppHandle::Impl>();

    if (instance_slot::hand_over_or_claim(config.identifier, args)) {
        result.handed_over = true;
        return result;
    }
    // The web process paints page tiles with Skia on the CPU (its threaded painting model) and
    // still composites them on the GPU. Painting on the GPU compiles driver code for every kind of
    // drawing a page uses and keeps it: about 40 MB more in the web process, and start-up time,
    // for pages that change little, beside a game that wants the GPU. Set before the first web
    // process starts (it inherits the environment), while this is still the process's only thread;
    // a value the user set stays, and the programs we start get the user's environment.
    set_own_env_default("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1");
    // The toolkit draws each window frame into an image in this process and puts it on the X
    // server in one request. Its default keeps the frame in a server-side pixmap and composites
    // the web view's image into it there, which under Xvfb costs the main thread 20 to 30 ms for
    // every full window frame against about 2 ms this way (the first frame, which comes before the
    // page's first commands, about 60 ms against 15). Read once by the toolkit's start below; a
    // value the user set stays, and only for us.
    set_own_env_default("GDK_RENDERING", "image");
    // A Wayland session that also offers X (Xwayland) gets X windows: the games there (Wine,
    // Proton) are X clients, and keeping the overlay above them, its click-through and shape, the
    // hotkey and the input monitor all speak X. Without an X display that answers, the toolkit's
    // own choice. Through the environment, so the web processes take the same display; a
    // GDK_BACKEND the user set stays (and no X server is started for nothing on a session that
    // starts Xwayland on demand), and the programs we start get the user's environment.
    if (!std::getenv("GDK_BACKEND") && x_display_answers()) set_own_env_default("GDK_BACKEND", "x11");
    if (hooks.on_primary) hooks.on_primary();
    if (!gtk_init_check(nullptr, nullptr)) {
        result.error = "cannot open the display";
        return result;
    }
    if (!toolkit_on_x_display())
        std::fprintf(stderr,
                     "tovrik-sightdeck: the windows are not on an X display: the hotkey, the strafe "
                     "monitor and keeping the overlay above the game need one\n");
    instance_slot::watch([](const std::vector<std::string>& args, const std::string& cwd) {
        if (state && state->hooks.on_second_instance) state->hooks.on_second_instance(app_handle(), args, cwd);
    });
    session_end::watch_signals(close_for_session_end);
    session_end::watch_display(gdk_display_get_default(), end_without_display);

    WebKitWebsiteDataManager* data = nullptr;
    if (!config.data_dir.empty()) {
        const std::string cache = config.data_dir + "/cache";
        data = webkit_website_data_manager_new("base-data-directory", config.data_dir.c_str(), "base-cache-directory",
                                               cache.c_str(), nullptr);
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    state->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    register_asset_scheme(state->context, config.scheme);
    result.ok = true;
    return result;
}

int shell_run() {
    if (!state || !state->context) return 1;
    state->loop = g_main_loop_new(nullptr, FALSE);
    state->windows.clear();
    for (const auto& def : state->config.windows) state->windows.emplace_back().def = def;
    for (auto& w : state->windows) {
        std::string error;
        if (!create_window(w, error)) {
            if (state->hooks.on_fatal) state->hooks.on_fatal("Failed to setup app: " + error);
            return 101;
        }
    }
    if (state->hooks.on_setup) state->hooks.on_setup(app_handle());
    if (state->hooks.on_run_event) state->hooks.on_run_event(app_handle(), RunEvent::Ready);
    state->running = true;
    g_main_loop_run(state->loop);
    state->running = false;
    report_exit();
    instance_slot::release();
    return state->exit_code;
}

std::string webview_version() {
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
}

}  // namespace platform
