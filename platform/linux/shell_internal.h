#pragma once
// Internal to the Linux shell: what its parts share. shell.cpp holds the windows' life and the
// main-thread posting, page_bridge.cpp the pages' commands and events, asset_scheme.cpp the
// scheme that serves the pages. All of it belongs on the main thread, post_main excepted.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace platform::shell_internal {

inline constexpr const char* kHost = "localhost";

struct ShellWindow {
    WindowDef def;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool click_through = false;
};

struct ShellState {
    ShellConfig config;
    ShellHooks hooks;
    std::vector<ShellWindow> windows;
    WebKitWebContext* context = nullptr;
    GMainLoop* loop = nullptr;
    int exit_code = 0;
    bool running = false;
    bool exit_reported = false;  // the run events' Exit has gone out
    std::string origin;          // "tovrik://localhost"
};

// The built shell; null before shell_build.
extern ShellState* state;

AppHandle app_handle();

// Runs `fn` on the main thread: at once when called there, otherwise from the main loop.
void post_main(std::function<void()> fn);

// The live window with this label, or null.
ShellWindow* find_window(const std::string& label);

// Whether the view shows a page of our own origin.
bool shows_our_origin(WebKitWebView* view);

// (page_bridge.cpp) Gives the window its content manager with the page scripts and the command
// handler; call before its web view is made.
void attach_page_bridge(ShellWindow& w);

// (asset_scheme.cpp) Serves `scheme` in `context` from the configuration's assets, as a secure
// scheme that may take part in CORS.
void register_asset_scheme(WebKitWebContext* context, const std::string& scheme);

}  // namespace platform::shell_internal
