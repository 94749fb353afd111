#pragma once
// The desktop web-view shell: windows from the configuration, pages served from the embedded
// assets under a custom scheme, commands from the pages, events to the pages, single instance,
// URL opening, exit and restart.
//
// Threads: the shell runs on the main thread. AppHandle::emit, emit_to, post and exit may be called
// from any thread; every other AppHandle call belongs on the main thread (inline commands, hooks, or
// a function given to post()). Called on the main thread they act at once; from another thread the
// work waits for the event loop, and work posted after the loop has ended never runs.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url.h"

namespace platform {

using Json = nlohmann::json;

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowDef {
    std::string label;
    std::string page;   // asset path below the page folder, for example "renderer/index"
    std::string title;  // empty: the shell's default
    int width = 800, height = 600;
    std::optional<int> min_width, min_height;
    std::optional<Colour> background;  // none: transparent
    bool resizable = true;
    bool focus = true;
    bool transparent = false;
    bool visible = true;
    bool decorations = true;
    // With `focus` false too (the overlay), the window stays above every other one, a focused
    // full-screen game included: on X11 the window manager does not manage it (override-redirect).
    // That costs the manager's part: its hints here (title bar, decorations, resizing, taskbar and
    // focus) do nothing, and the window is placed once, at the top right of the primary monitor's
    // work area, when it is first shown. The desktop tests e2e_overlay_fullscreen_* guard it.
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    // The page may ask for the microphone, the screen and system sound (the user still chooses).
    bool media_capture = false;
};

// One page asset, decompressed, with its content type.
struct ServedAsset {
    std::string mime;
    std::string body;
};

struct ShellConfig {
    std::string identifier;  // single-instance key and web-view data folder name
    std::string name;        // the program's name: the title of the pages' alerts and confirmations
    std::string scheme = "tovrik";
    std::vector<WindowDef> windows;
    // The Content-Security-Policy header sent with every page (documents with a text/html type).
    std::string page_csp;
    // Looks an asset up by its key ("/renderer/index"); nullopt for an unknown key.
    std::function<std::optional<ServedAsset>(std::string_view key)> load_asset;
    // Where the web views keep their data; empty for an ephemeral session.
    std::string data_dir;
    // 32 x 32 RGBA pixels for the window icon; empty for none.
    std::vector<std::uint8_t> icon_rgba;
};

enum class WindowEvent { CloseRequested, Destroyed, Shown, Hidden, Focused, Unfocused };
enum class RunEvent { Ready, ExitRequested, Exit };

// Answers one command call exactly once; callable from any thread (the reply goes out on the main
// thread). A failure reaches the page as the plain message text.
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve(Json value) = 0;
    virtual void reject(std::string message) = 0;
};

class AppHandle;

struct CommandCall {
    std::string name;
    Json args;  // always an object
    std::shared_ptr<Responder> responder;
    std::string window;  // label of the calling window
};

class AppHandle {
public:
    AppHandle() = default;
    // Sends an event to every window, or to one window by label. The payload travels as data.
    void emit(const std::string& event, const Json& payload) const;
    void emit_to(const std::string& label, const std::string& event, const Json& payload) const;
    // Runs `fn` on the main thread.
    void post(std::function<void()> fn) const;
    // Ends the event loop with `code`.
    void exit(int code) const;
    // Runs the shell's clean-up, starts the program again with the same arguments and ends this
    // process with 0.
    [[noreturn]] void restart() const;
    // Runs the shell's clean-up (the single-instance slot is released) and ends this process with
    // `code` at once, without the end-of-loop hooks. Callable from any thread.
    [[noreturn]] void end_now(int code) const;

    bool exists(const std::string& label) const;
    bool show(const std::string& label) const;
    bool hide(const std::string& label) const;
    bool focus(const std::string& label) const;
    bool is_visible(const std::string& label) const;
    // With `ignore`, every click passes through the window to whatever lies below it; this holds
    // across hiding and showing it again.
    bool set_ignore_cursor_events(const std::string& label, bool ignore) const;

    bool valid() const { return impl_ != nullptr; }

    struct Impl;
    explicit AppHandle(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

private:
    std::shared_ptr<Impl> impl_;
};

struct ShellHooks {
    std::function<void(const AppHandle&)> on_setup;
    std::function<void(const AppHandle&, const std::string& label, WindowEvent)> on_window_event;
    // Exit comes once: when the loop has ended, or when the display is lost (the X server went away),
    // after which the process ends with 0 at once.
    std::function<void(const AppHandle&, RunEvent)> on_run_event;
    // Returns whether the name is one of the program's commands; unknown names get the shell's failure.
    std::function<bool(const AppHandle&, CommandCall)> dispatch;
    // In the running process, when the program is started a second time.
    std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>
        on_second_instance;
    // In the first process, once the single-instance slot is its own and before the toolkit
    // starts: work a second start that hands over must never do.
    std::function<void()> on_primary;
    // Called for a panic-like failure inside the shell (a window that cannot be created).
    std::function<void(const std::string& message)> on_fatal;
};

// Outcome of building the application.
struct BuildResult {
    bool ok = false;
    std::string error;         // why building failed
    bool handed_over = false;  // another instance runs: this process has handed over and must end
};

// Claims the single-instance slot, calls on_primary and initialises the toolkit. In a second
// process, passes `args` and the working folder to the first one and reports handed_over.
BuildResult shell_build(const ShellConfig& config, const ShellHooks& hooks, const std::vector<std::string>& args);

// Creates the windows, calls on_setup, and runs the event loop. Returns the exit code.
int shell_run();

// The web-view engine's version text, or empty.
std::string webview_version();

// What the shell hands a page: a command answer ("answer", the reply's JSON text) or an event
// ("event", its name and payload text), and the label of the receiving window.
struct PageDelivery {
    std::string_view window;
    std::string_view kind;
    std::string_view name;  // the event's name; empty for an answer
    std::string_view text;
};
using PageTap = std::function<void(const PageDelivery&)>;

// A test's view of the page traffic: `tap` sees every answer and event text on the main thread
// as it goes to a page. Set before shell_build or not at all; the program itself never sets it.
void set_page_tap(PageTap tap);

}  // namespace platform
