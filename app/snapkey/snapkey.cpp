/*
 * Keeps an outside SnapKey process: copies it into the work folder, starts it there, watches it
 * and ends it. The started process is held in `child` and the last spawn failure in `last_error`,
 * each under its own mutex. Toggling and the start-up restore both go through snapkey_start, which
 * ends leftovers, refreshes the work copy and only then spawns. A toggle reads the status again
 * afterwards, so both its answer and the stored "snapkeyEnabled" follow the process and not the
 * request.
 */
#include "app/snapkey/snapkey.h"

#include <mutex>
#include <system_error>

#include "app/startup.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/event_log.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExe = core::kSnapkeyExe;
// SIGKILL ends a process at once; this only bounds the wait for the kernel to finish.
constexpr auto kKillLimit = std::chrono::milliseconds(3000);
// Lets a SnapKey that was just ended release its hooks before the next one starts.
constexpr auto kSettle = std::chrono::milliseconds(300);

std::mutex child_mu;
std::optional<platform::WatchedProcess> child;  // under child_mu
std::mutex error_mu;
std::optional<std::string> last_error;  // under error_mu

// Gives the system's message and its number, so ENOENT ends in "(os error 2)".
std::string error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// The error_code overload does not throw, so a path that cannot be examined counts as not found.
bool found(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

void set_last_error(std::optional<std::string> text) {
    std::lock_guard<std::mutex> lock(error_mu);
    last_error = std::move(text);
}

// Copies through a temporary file and a rename, so a copy that fails halfway leaves the target
// as it was.
bool copy_via_temp(const fs::path& from, const fs::path& to, std::error_code& ec) {
    // The temporary file sits beside the target, which keeps the rename within one folder. It also
    // makes copying a file onto itself harmless, as happens when only the work copy was located.
    fs::path tmp = to;
    tmp += ".tmp";
    if (!fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec)) {
        // A separate code for the clean-up keeps the copy's own error in `ec` for the caller.
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return false;
    }
    fs::rename(tmp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return false;
    }
    return true;
}

}  // namespace

SnapkeyDirs snapkey_dirs() {
    SnapkeyDirs dirs;
    if (auto exe = platform::own_executable()) dirs.source = exe->parent_path() / "snapkey";
    // The application folder is empty until prepare_app_dir has run, and `work` then stays empty
    // too.
    if (fs::path app_dir = app_data_dir(); !app_dir.empty()) dirs.work = core::snapkey_work_copy(app_dir).parent_path();
    return dirs;
}

std::optional<fs::path> locate_snapkey(const SnapkeyDirs& dirs) {
    // The source folder comes first, so a rebuilt SnapKey there replaces the work copy at the next
    // start.
    for (const fs::path& folder : {dirs.source, dirs.work})
        if (!folder.empty() && found(folder / kExe)) return folder / kExe;
    return std::nullopt;
}

// Takes child_mu, which is not recursive, so a caller must not hold it.
bool snapkey_is_running() {
    std::lock_guard<std::mutex> lock(child_mu);
    if (!child) return false;
    if (child->running()) return true;
    child.reset();
    return false;
}

void snapkey_kill_all(const SnapkeyDirs& dirs) {
    {
        // The one this run started, through its descriptor, whatever its executable is.
        std::lock_guard<std::mutex> lock(child_mu);
        // `child` is kept here and dropped by the next snapkey_is_running once it has ended; a
        // process that survives the kill is therefore still reported as running.
        if (child) child->kill(kKillLimit);
    }
    // Reaches a SnapKey left by an earlier run, which `child` knows nothing of. child_mu is
    // already released, so this wait does not hold up a status query.
    platform::kill_started_program(kExe, dirs.work.empty() ? fs::path() : dirs.work / kExe, kKillLimit);
}

void snapkey_kill_all() { snapkey_kill_all(snapkey_dirs()); }

void copy_dir_recursive(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target, ec);
    fs::directory_iterator it(source, ec);
    if (ec) return;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path to = target / it->path().filename();
        // Each entry has its own code: one that fails is skipped, while an error in `ec` from the
        // listing ends the walk.
        std::error_code entry_ec;
        if (it->is_directory(entry_ec)) copy_dir_recursive(it->path(), to);
        else if (!entry_ec) fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, entry_ec);
    }
}

std::optional<std::string> snapkey_start(const SnapkeyDirs& dirs) {
    if (snapkey_is_running()) return std::nullopt;
    set_last_error(std::nullopt);
    // The check above sees only this run's process, so a leftover from an earlier run is ended
    // here before a second one starts.
    snapkey_kill_all(dirs);
    core::sleep_for(kSettle);

    if (dirs.work.empty()) return std::string("The SnapKey work folder cannot be found.");
    std::error_code ec;
    fs::create_directories(dirs.work, ec);
    if (ec) return error_text(ec);

    const auto located = locate_snapkey(dirs);
    if (!located) return std::string(kSnapkeyNotFound);
    const fs::path exe = dirs.work / kExe;
    // A failed copy keeps a work copy from before whole; the located file may be that copy itself.
    if (!copy_via_temp(*located, exe, ec) && !found(exe)) return error_text(ec);

    // Icons and the "meta" folder are extras: a failure to copy them does not stop the start.
    if (!dirs.source.empty()) {
        for (const char* icon : {"icon.ico", "icon_off.ico", "snapkey.ico"}) {
            std::error_code ignored;
            if (found(dirs.source / icon))
                fs::copy_file(dirs.source / icon, dirs.work / icon, fs::copy_options::overwrite_existing, ignored);
        }
        std::error_code ignored;
        if (fs::is_directory(dirs.source / "meta", ignored))
            copy_dir_recursive(dirs.source / "meta", dirs.work / "meta");
    }
    const fs::path config = dirs.work / "config.cfg";
    // An existing config.cfg is left alone, so changes made to it outlast later starts; the
    // template or the built-in text only fills a gap.
    if (!found(config)) {
        std::error_code ignored;
        const fs::path source_config = dirs.source.empty() ? fs::path() : dirs.source / "config.cfg.default";
        if (found(source_config)) fs::copy_file(source_config, config, fs::copy_options::overwrite_existing, ignored);
        else platform::replace_via_temp(config, dirs.work / "config.cfg.tmp", kBuiltInConfig);
    }

    std::string error;
    auto started = platform::spawn_watched(exe, dirs.work, error);
    if (!started) {
        set_last_error(error);
        return error;
    }
    std::lock_guard<std::mutex> lock(child_mu);
    child = std::move(started);  // one recorded earlier is let go, not ended
    return std::nullopt;
}

// "error" holds the last spawn failure until the next start attempt clears it, and is null
// otherwise.
Json read_snapkey_status(const SnapkeyDirs& dirs) {
    const bool available = locate_snapkey(dirs).has_value();
    const bool running = snapkey_is_running();
    Json error = nullptr;
    {
        std::lock_guard<std::mutex> lock(error_mu);
        if (last_error) error = *last_error;
    }
    return {{"available", available}, {"error", error}, {"running", running}};
}

Json snapkey_toggle(Store& store, const SnapkeyDirs& dirs) {
    if (!locate_snapkey(dirs)) return {{"available", false}, {"error", kSnapkeyNotBuilt}, {"running", false}};
    Json status = read_snapkey_status(dirs);
    if (status["running"] == true) {
        // Ended before it is forgotten, so the answer says whether it really stopped.
        snapkey_kill_all(dirs);
        status = read_snapkey_status(dirs);
    } else {
        auto error = snapkey_start(dirs);
        status = read_snapkey_status(dirs);
        // snapkey_start keeps only a spawn failure in last_error; its other texts, such as a
        // failed copy, reach the page only through this line.
        if (error) status["error"] = *error;
    }
    const bool running = status["running"] == true;
    // Stores the outcome. A failed start stores false, so the next start-up does not try again; a
    // SnapKey that could not be ended stores true.
    store.set("snapkeyEnabled", running);
    const bool ok = status["error"].is_null();
    core::log_step(
        "snapkey:toggle",
        {{"error", ok ? std::string() : status["error"].get<std::string>()}, {"ok", ok}, {"running", running}});
    return status;
}

void restore_snapkey(Store& store, const SnapkeyDirs& dirs) {
    const Json enabled = store.get("snapkeyEnabled", false);
    // Anything but the JSON value true counts as off.
    if (!enabled.is_boolean() || !enabled.get<bool>()) return;
    bool ok = false;
    // snapkey_start answers a text on failure, so an empty optional means success. The setting is
    // not changed here, so after a failure the next start-up tries again.
    if (locate_snapkey(dirs)) ok = !snapkey_start(dirs);
    core::log_step("snapkey:restore", {{"ok", ok}});
}

void restore_snapkey(Store& store) { restore_snapkey(store, snapkey_dirs()); }

Json cmd_snapkey_status(CommandContext&, const std::vector<Json>&) { return read_snapkey_status(snapkey_dirs()); }

Json cmd_snapkey_toggle(CommandContext& ctx, const std::vector<Json>&) {
    return snapkey_toggle(*ctx.store, snapkey_dirs());
}

}  // namespace app
