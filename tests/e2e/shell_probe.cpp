// A small program on the real desktop shell that serves probe pages instead of the product's, so
// the shell's own promises can be checked under a real web view: commands and their failures,
// events as data, the content security policy, refused navigation and URL opening.
// It prints one JSON object of what the pages reported, then exits.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/shell.h"

using platform::Json;

namespace {

std::mutex mu;
Json reports = Json::object();

const char* kIndex = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Probe</title>
<script src="probe.js"></script>
<script>window.__TSD__.core.invoke("report", {key: "inline_script_ran", value: true});</script>
</head><body><img src="missing.png" onerror="window.__TSD__.core.invoke('report', {key: 'inline_handler_ran', value: true})">
<a id="out" href="https://example.invalid/page" target="_blank">out</a></body></html>)HTML";

const char* kProbe = R"JS(
const shell = window.__TSD__;
const report = (key, value) => shell.core.invoke("report", {key, value});
const capture = async (ask) => {
  if (!navigator.mediaDevices) return "no capture";
  try {
    const stream = await Promise.race([ask(), new Promise((_, no) => setTimeout(() => no(new Error("no answer")), 5000))]);
    stream.getTracks().forEach((t) => t.stop());
    return "granted";
  } catch (e) { return e.name + ": " + e.message; }
};
(async () => {
  await report("echo", await shell.core.invoke("echo", {v: "quote \" and </script>"}));
  try { await shell.core.invoke("fail", {}); } catch (e) { await report("fail", {type: typeof e, text: String(e)}); }
  try { await shell.core.invoke("no_such_command", {}); } catch (e) { await report("unknown", String(e)); }
  const slow = shell.core.invoke("slow", {});
  await report("inline_while_slow", await shell.core.invoke("echo", {n: 1}));
  await report("slow", await slow);
  try { await shell.core.invoke("shell_open_url", {url: "file:///etc/passwd"}); await report("open_file_url", "opened"); }
  catch (e) { await report("open_file_url", "refused"); }
  try { await fetch("probe.js"); await report("fetch", "allowed"); }
  catch (e) { await report("fetch", "blocked"); }
  // What capture requests come to: this window may capture, so none is refused as not allowed.
  await report("main_mic", await capture(() => navigator.mediaDevices.getUserMedia({audio: true})));
  await report("main_screen", await capture(() => navigator.mediaDevices.getDisplayMedia({video: true})));
  await shell.event.listen("ping", (e) => report("event", e.payload));
  // The overlay page loads on its own; events go out once it listens.
  while (!(await shell.core.invoke("overlay_listening", {}))) await new Promise((r) => setTimeout(r, 50));
  await shell.core.invoke("send_event", {});
  setTimeout(() => { location.href = "http://example.invalid/elsewhere"; }, 300);
  setTimeout(() => report("after_navigation", location.href).then(() => shell.core.invoke("done", {})), 1500);
})();
)JS";

const char* kOverlay =
    R"(<!doctype html><html><head><meta charset="utf-8"><script src="overlay.js"></script></head><body></body></html>)";
const char* kOverlayJs = R"JS(
window.__TSD__.core.invoke("report", {key: "overlay_capture", value: navigator.mediaDevices ? "capture" : "no capture"});
window.__TSD__.event.listen("ping", (e) => window.__TSD__.core.invoke("report", {key: "overlay_event", value: e.payload}));
window.__TSD__.event.listen("only_overlay", (e) => window.__TSD__.core.invoke("report", {key: "overlay_only", value: e.payload}))
  .then(() => window.__TSD__.core.invoke("report", {key: "overlay_listening", value: true}));
)JS";

// With --confirm the main page asks two confirmations one after the other and reports the answers.
const char* kConfirm =
    R"(<!doctype html><html><head><meta charset="utf-8"><title>Probe</title><script src="confirm.js"></script></head><body></body></html>)";
const char* kConfirmJs = R"JS(
const report = (key, value) => window.__TSD__.core.invoke("report", {key, value});
setTimeout(async () => {
  await report("first", window.confirm("Keep going?"));
  await report("second", window.confirm("Really?"));
  await window.__TSD__.core.invoke("done", {});
}, 500);
)JS";

void put(const std::string& key, Json value) {
    std::lock_guard<std::mutex> lock(mu);
    reports[key] = std::move(value);
}

// The web engine's helper processes (this process's children), stopped so that no page can draw.
std::vector<int> held_pids;

std::vector<int> own_children() {
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* e = ::readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read after its closing bracket.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state;
        int ppid = 0;
        if (rest >> state >> ppid && ppid == ::getpid()) pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

void release_held() {
    for (int pid : held_pids) ::kill(pid, SIGCONT);
}

}  // namespace

// With --held-page the main window has the product's dark background and its page never draws: the
// web engine's processes are stopped as soon as the windows exist, so the window shows only what the
// shell itself paints. The probe then runs until it is told to end (SIGTERM).
int main(int argc, char** argv) {
    static const bool held = argc > 1 && std::string(argv[1]) == "--held-page";
    const bool confirm = argc > 1 && std::string(argv[1]) == "--confirm";
    platform::ShellConfig config;
    config.identifier = "net.tovrik.shellprobe";
    config.name = "Probe Dialogs";
    platform::WindowDef main_w;
    main_w.label = "main";
    main_w.page = "p/index";
    main_w.title = "Probe";
    main_w.media_capture = true;
    platform::WindowDef overlay;
    overlay.label = "overlay";
    overlay.page = "o/overlay";
    overlay.visible = false;
    overlay.transparent = true;
    overlay.background.reset();
    overlay.decorations = false;
    overlay.focus = false;
    if (held) main_w.background = platform::Colour{15, 16, 20, 255};
    if (confirm) main_w.page = "p/confirm";
    config.windows = {main_w, overlay};
    config.page_csp = "default-src 'self'; script-src 'self'; connect-src 'none'";
    config.load_asset = [](std::string_view key) -> std::optional<platform::ServedAsset> {
        if (key == "/p/index") return platform::ServedAsset{"text/html", kIndex};
        if (key == "/p/probe.js") return platform::ServedAsset{"text/javascript", kProbe};
        if (key == "/p/confirm") return platform::ServedAsset{"text/html", kConfirm};
        if (key == "/p/confirm.js") return platform::ServedAsset{"text/javascript", kConfirmJs};
        if (key == "/o/overlay") return platform::ServedAsset{"text/html", kOverlay};
        if (key == "/o/overlay.js") return platform::ServedAsset{"text/javascript", kOverlayJs};
        return std::nullopt;
    };

    platform::ShellHooks hooks;
    static const std::thread::id main_thread = std::this_thread::get_id();
    // Work posted from another thread while the loop is not running yet must wait for the loop and
    // run on the main thread; work posted after the loop has ended must not run at all.
    hooks.on_setup = [](const platform::AppHandle& app) {
        if (held) {
            held_pids = own_children();
            std::string line = "held";
            for (int pid : held_pids) {
                ::kill(pid, SIGSTOP);
                line += " " + std::to_string(pid);
            }
            std::fprintf(stderr, "%s\n", line.c_str());  // so the test can free them if the probe dies
            put("held", held_pids.size());
        }
        std::thread([app] {
            app.post([] { put("posted_before_loop", std::this_thread::get_id() == main_thread ? "main" : "other"); });
        }).join();
    };
    hooks.on_run_event = [](const platform::AppHandle& app, platform::RunEvent ev) {
        if (ev != platform::RunEvent::Exit) return;
        release_held();
        std::thread([app] { app.post([] { put("posted_after_loop_ran", true); }); }).join();
    };
    hooks.on_window_event = [](const platform::AppHandle& app, const std::string& label, platform::WindowEvent ev) {
        if (label == "main" && ev == platform::WindowEvent::Destroyed) app.exit(0);
    };
    hooks.dispatch = [](const platform::AppHandle& app, platform::CommandCall call) {
        const std::string& n = call.name;
        if (n == "report") {
            put(call.args.value("key", ""), call.args.value("value", Json()));
            call.responder->resolve(nullptr);
        } else if (n == "overlay_listening") {
            std::lock_guard<std::mutex> lock(mu);
            call.responder->resolve(reports.contains("overlay_listening"));
        } else if (n == "echo") {
            put("echo_window", call.window);
            call.responder->resolve(call.args);
        } else if (n == "fail") {
            call.responder->reject("Already sending.");
        } else if (n == "slow") {
            // Answered later from another thread, while other commands keep answering.
            auto r = call.responder;
            std::thread([r] {
                std::this_thread::sleep_for(std::chrono::milliseconds(400));
                r->resolve("late");
            }).detach();
        } else if (n == "send_event") {
            const Json payload = {{"text", "');alert(1);//</script>"}, {"n", 3}};
            app.emit("ping", payload);
            app.emit_to("overlay", "only_overlay", payload);
            app.emit_to("main", "only_overlay", payload);
            call.responder->resolve(nullptr);
        } else if (n == "done") {
            call.responder->resolve(nullptr);
            put("overlay_visible", app.is_visible("overlay"));
            app.post([app] { app.exit(0); });
        } else {
            return false;
        }
        return true;
    };
    auto built = platform::shell_build(config, hooks, {});
    if (!built.ok) {
        std::fprintf(stderr, "build failed: %s\n", built.error.c_str());
        return 2;
    }
    // Whatever happens, stop after a while (far beyond a run on a loaded machine).
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(240));
        release_held();
        std::lock_guard<std::mutex> lock(mu);
        std::printf("%s\n", reports.dump().c_str());
        std::fflush(stdout);
        std::_Exit(3);
    }).detach();
    int code = platform::shell_run();
    std::lock_guard<std::mutex> lock(mu);
    std::printf("%s\n", reports.dump().c_str());
    return code;
}
