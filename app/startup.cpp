/*
 * Brings the program up, holds what its threads share, and takes it down. run_app builds the
 * configuration, fixes the application folder, fills in the hooks and enters the shell, which
 * calls back from there. The on_primary hook migrates old data and publishes the settings store;
 * on_setup records the run state, then starts SnapKey, the hotkey, the monitors and the update
 * check; the Exit event ends SnapKey and releases the shortcuts. The folder must be fixed before
 * any of these hooks run, and the store pointer is null until on_primary sets it.
 */
#include "app/startup.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "app/dispatcher.h"
#include "app/snapkey/snapkey.h"
#include "app/spike/spike_hotkey.h"
#include "app/strafe/strafe.h"
#include "app/updater/update_flow.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/event_log.h"
#include "core/os_label.h"
#include "core/run_state.h"
#include "core/settings_store.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "web/config/app_context.h"

namespace app {

using namespace core;

namespace {

OnceCell<platform::AppHandle> app_handle_cell;
std::atomic<bool> page_ready_once{false};
OnceCell<std::filesystem::path> app_dir_cell;  // fixed before the shell starts
std::atomic<Store*> shared_store{nullptr};

// 8 * 1024 * 1024 is 8,388,608 bytes, the 8 MiB named in run_app's failure text.
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

}  // namespace

// Accepts both separators: "src/app/startup.cpp" and 42 give "startup.cpp:42", and a name without
// a separator is kept whole.
std::string panic_place(std::string_view file, unsigned line) {
    auto cut = file.find_last_of("/\\");
    std::string_view name = cut == std::string_view::npos ? file : file.substr(cut + 1);
    return std::string(name) + ":" + std::to_string(line);
}

// Logs, prints and ends at once with code 101. _Exit runs no destructors or exit handlers, so
// static objects are not torn down under threads that still run.
void panic(std::string_view message, std::source_location where) {
    log_step("app:panic", {{"msg", std::string(message)}, {"where", panic_place(where.file_name(), where.line())}});
    std::fprintf(stderr, "tovrik-sightdeck panicked at %s:%u: %.*s\n", where.file_name(), where.line(),
                 static_cast<int>(message.size()), message.data());
    std::_Exit(101);
}

void install_panic_hook() {
    // The handler must be a plain function pointer, so the lambda cannot capture; the static makes
    // the earlier handler reachable from it.
    static std::terminate_handler previous = std::set_terminate([] {
        std::string msg;
        if (auto e = std::current_exception()) {
            try {
                // Rethrowing is how the exception's type is found; a type not listed below leaves
                // the message empty.
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                msg = ex.what();
            } catch (const std::string& s) {
                msg = s;
            } catch (const char* s) {
                msg = s ? s : "";
            } catch (...) {
            }
        }
        log_step("app:panic", {{"msg", msg}, {"where", ""}});
        if (previous) previous();
        // A terminate handler must not return, so this ends the process if the earlier one does.
        std::abort();
    });
}

// Answers fields only when the last run's file still says "ready" or "starting", meaning that it
// never recorded an orderly end. "exiting", "updating" or unreadable text gives nothing.
std::optional<Json> previous_run_fields(std::string_view text) {
    auto state = parse_json(text);
    if (!state || !state->is_object()) return std::nullopt;
    const Json* phase = find_member(*state, "phase");
    if (!phase || !phase->is_string()) return std::nullopt;
    const std::string& p = phase->get_ref<const std::string&>();
    if (p != "ready" && p != "starting") return std::nullopt;
    const Json* version = find_member(*state, "version");
    // A missing version becomes null, so {"phase":"ready"} still gives both fields.
    return Json{{"phase", p}, {"version", version ? *version : Json(nullptr)}};
}

const platform::AppHandle* app_handle() { return app_handle_cell.get(); }

Json app_ready() {
    // Only the first report counts; a page that loads again gets the same null answer with no
    // effect.
    if (page_ready_once.exchange(true)) return nullptr;
    {
        std::lock_guard<std::mutex> lock(watchdog().lock);
        // Set under the watchdog's lock even if setup has not run yet, because on_setup reads it
        // there to choose its first phase.
        watchdog().page_ready = true;
        // A page that reports this late must not take back an update's or the exit's phase: the
        // repair tool would read the orderly end as a crash.
        const std::string& phase = watchdog().phase;
        if (phase != "updating" && phase != "exiting") write_run_state("ready");
    }
    log_step("app:ready", {{"ms", uptime_ms()}});
    return nullptr;
}

// Fixes the paths that logging and app_data_dir rely on, so it comes before the panic hook and the
// shell. A folder that cannot be created does not stop the start here.
void prepare_app_dir(const std::filesystem::path& dir) {
    app_dir_cell.set(dir);
    process_start.set(std::chrono::steady_clock::now());
    std::error_code ec;
    platform::create_private_dirs(dir / "logs", ec);
    log_path.set(dir / "logs" / "app.log");
    platform::create_private_dirs(dir / "matches", ec);
    match_dir.set(dir / "matches");
}

std::filesystem::path app_data_dir() {
    const std::filesystem::path* dir = app_dir_cell.get();
    return dir ? *dir : std::filesystem::path();
}

// Keeps only the pointer, so the store must outlive every command and task; run_app passes a
// static one.
void set_shared_store(Store* store) { shared_store.store(store); }

void on_setup(const platform::AppHandle& app) {
    Store* store = shared_store.load();
    const std::filesystem::path dir = app_dir_cell.get() ? *app_dir_cell.get() : std::filesystem::path();
    log_step("app:start", {{"version", kVersion},
                           {"os", os_label()},
                           {"webview", platform::webview_version()},
                           {"pid", platform::current_pid()},
                           {"settings", store ? store->len() : 0}});

    std::string previous;
    std::error_code ec;
    // Read before the block below writes this run's phase to the same file, which would lose the
    // earlier one.
    if (platform::read_whole(dir / "run-state.json", previous, ec)) {
        if (auto fields = previous_run_fields(previous)) log_step("app:previous", *fields);
    }

    {
        std::lock_guard<std::mutex> lock(watchdog().lock);
        run_state_path.set(dir / "run-state.json");
        // The page may have reported already. Writing "starting" then would stick, since app_ready
        // acts only once.
        write_run_state(watchdog().page_ready ? "ready" : "starting");
    }

    launch_repair_tool();
    // Kept before the hotkey is registered below, because presses are dropped while there is no
    // handle.
    app_handle_cell.set(app);
    start_monitor_threads();
    if (store) {
        restore_snapkey(*store);
        register_spike_hotkey_from(*store);
    }
    start_update_check();
}

void on_window_event(const platform::AppHandle& app, const std::string& label, platform::WindowEvent event) {
    // Only the main window's end closes the program; destroying another, such as the overlay, does
    // not.
    if (label == "main" && event == platform::WindowEvent::Destroyed) app.exit(0);
}

void on_run_event(const platform::AppHandle&, platform::RunEvent event) {
    if (event != platform::RunEvent::Exit) return;
    // Comes before the slower steps, so a page that reports late finds the phase "exiting" and
    // does not write "ready".
    set_run_phase("exiting");
    log_step("app:exit", {{"ms", uptime_ms()}});
    snapkey_kill_all();
    unregister_shortcuts();
}

void on_second_instance(const platform::AppHandle& app) {
    app.show("main");
    app.focus("main");
}

namespace {

// Carries the built context out of build_config, which can take only a plain pointer.
struct ConfigJob {
    web::AppContext ctx;
};

void build_config(void* p) {
    // No exception may leave this function, as it runs on a stack of its own. Failures go to
    // standard error because the log path is not set yet.
    try {
        static_cast<ConfigJob*>(p)->ctx = web::build_app_context();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "the generated configuration panicked during creation: %s\n", e.what());
        std::_Exit(101);
    } catch (...) {
        std::fprintf(stderr, "the generated configuration panicked during creation\n");
        std::_Exit(101);
    }
}

}  // namespace

int run_app() {
    // Comes first so that it covers the files and folders created below.
    platform::make_created_files_private();
    ConfigJob job;
    if (!platform::run_with_stack(kConfigStack, build_config, &job)) panic("unable to create thread with 8MiB stack");

    auto roaming = platform::roaming_data_dir();
    if (!roaming) panic("no config dir");
    // The identifier comes from the built configuration, which is why that step precedes
    // everything that needs the folder.
    const std::filesystem::path app_dir = *roaming / job.ctx.identifier;
    prepare_app_dir(app_dir);

    install_panic_hook();
    // The shortcut facility connects only when the setup step registers the hotkey, so a second
    // start that hands over grabs nothing.
    install_shortcut_handler();

    std::error_code ec;
    platform::create_private_dirs(app_dir, ec);
    auto local = platform::local_data_dir();

    // Only the first endpoint is used; with none configured the updater gets an empty text.
    configure_updater(job.ctx.updater.endpoints.empty() ? std::string() : job.ctx.updater.endpoints.front(),
                      job.ctx.updater.pubkey, local ? *local / job.ctx.identifier : std::filesystem::path());

    platform::ShellConfig config = web::shell_config(job.ctx);
    if (local) config.data_dir = webview_data_dir(*local).string();

    platform::ShellHooks hooks;
    // Only once the single-instance slot is ours: the migration asks the Secret Service, which a
    // second start that hands over must not wait for.
    hooks.on_primary = [&] {
        // Migration runs before the settings are loaded, so the store starts from its result.
        // `app_dir` and `local` are captured by reference and live until run_app ends.
        migrate_legacy(app_dir, local ? &*local : nullptr, snapkey_kill_all);
        // Static, so the store outlives this hook and stays valid for tasks until the process
        // ends.
        static Store store = load_settings(app_dir);
        set_shared_store(&store);
    };
    hooks.on_setup = on_setup;
    hooks.on_window_event = on_window_event;
    hooks.on_run_event = on_run_event;
    hooks.on_second_instance = [](const platform::AppHandle& app, const std::vector<std::string>&, const std::string&) {
        on_second_instance(app);
    };
    hooks.dispatch = [](const platform::AppHandle& app, platform::CommandCall call) {
        CommandContext ctx{shared_store.load(), app};
        return dispatch_command(ctx, std::move(call));
    };
    hooks.on_fatal = [](const std::string& message) { panic(message); };

    platform::BuildResult built = platform::shell_build(config, hooks, {});
    // Tested before `ok`, because handing over to the running instance is a normal end and not a
    // build failure.
    if (built.handed_over) return 0;
    if (!built.ok) panic("error while building Tovrik Sightdeck: " + built.error);
    const int code = platform::shell_run();
    // Task threads may still be using the store, the log cells and the runtime: end here, without
    // destroying static objects under them. Only our own output is flushed: flushing every stream
    // would also wait for standard input's lock, which a reader elsewhere may hold for ever.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace app
