/*
 * Carries out the actions behind the repair buttons: ending leftover processes, deleting the
 * display cache, checking for the web view runtime, setting the settings file aside and starting
 * the main program again. repair_app runs the repair steps in a fixed order, processes first, and
 * goes on whatever a step's result is; relaunch_app is a separate call that the dialog code makes
 * afterwards. The public steps return nothing, so their results reach the log through log_step and
 * not the caller.
 */
#include "mender/actions.h"

#include <chrono>
#include <system_error>

#include "core/app_paths.h"
#include "core/clock.h"
#include "mender/escalation.h"
#include "mender/mender_log.h"
#include "mender/paths.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/sysinfo.h"
#include "platform/url.h"

namespace mender {

namespace {

namespace fs = std::filesystem;

constexpr const char* kMainProgram = "tovrik-sightdeck";
constexpr auto kReleasePause = std::chrono::milliseconds(800);
constexpr auto kKillLimit = std::chrono::milliseconds(3000);

void record(const std::string& action, bool ok) { log_step("repair:action", {{"action", action}, {"ok", ok}}); }

// The display cache: a missing folder is fine; a symlink loses only the link; anything but a
// folder (a file of that name) fails.
bool clear_display_cache() {
    auto local = platform::local_data_dir();
    if (!local) return false;
    const fs::path cache = core::webview_data_dir(*local);
    std::error_code ec;
    // symlink_status reports the entry itself, so a link to a folder is seen as a link and
    // unlinked below; plain status would report the target folder instead.
    const auto st = fs::symlink_status(cache, ec);
    if (ec || !fs::exists(st)) return true;
    if (fs::is_symlink(st)) return fs::remove(cache, ec) && !ec;
    if (!fs::is_directory(st)) return false;
    fs::remove_all(cache, ec);  // never follows links inside
    return !ec;
}

void check_runtime() {
    // Only reports and advises: nothing is installed here, and the repair goes on once the dialog
    // is answered.
    const auto version = platform::webview_runtime_version();
    log_step("repair:action", {{"action", "webview2"}, {"ok", version.has_value()}, {"version", version.value_or("")}});
    if (version) return;
    DialogSpec spec;
    spec.instruction = "The WebKitGTK runtime is missing";
    spec.content =
        "Tovrik Sightdeck draws its window with WebKitGTK, a free part of your Linux system, and it isn't installed on "
        "this PC. Install it, then the app can open.";
    spec.buttons = {{kReinstall, "Download WebKitGTK\nOpens the runtime's installer page in your browser."}};
    spec.icon = platform::DialogIcon::Warning;
    if (present(spec) == kReinstall) open_in_browser(TSD_RUNTIME_PAGE_URL, "webview2-download");
}

void reset_settings() {
    auto dir = roaming_app_dir();
    if (!dir) {
        record("settings", false);
        return;
    }
    const fs::path settings = *dir / "settings.json";
    std::error_code ec;
    // Nothing to set aside counts as success. A link, even a dangling one, counts as present and
    // is itself renamed, not its target.
    if (!fs::exists(fs::symlink_status(settings, ec))) {
        record("settings", true);
        return;
    }
    // When now_ms answers 1700000000123, the backup is named settings.backup-1700000000.json.
    const fs::path backup = *dir / ("settings.backup-" + std::to_string(core::now_ms() / 1000) + ".json");
    // A rename within one folder keeps the old settings whole, and the next start finds no
    // settings.json.
    fs::rename(settings, backup, ec);  // replaces a backup of the same second
    record("settings", !ec);
}

}  // namespace

std::string download_page_label() { return std::string(TSD_SERVICE_HOST) + "/valorant/download"; }
std::string download_page_url() { return std::string(TSD_SERVICE_BASE_URL) + "/valorant/download"; }

void kill_leftovers() {
    platform::kill_by_name(kMainProgram, kKillLimit);
    // SnapKey may be a script or a Windows program run through Wine: its leftovers are known by the
    // work copy the main program starts.
    const auto app = roaming_app_dir();
    platform::kill_started_program(core::kSnapkeyExe, app ? core::snapkey_work_copy(*app) : fs::path(), kKillLimit);
    core::sleep_for(kReleasePause);  // ended processes release their files and windows
    record("close", true);
}

// The processes must end first, so that none still writes to the cache or the settings while these
// are deleted or renamed. The reset only adds the last step to the plain repair.
void repair_app(bool reset) {
    kill_leftovers();
    record("cache", clear_display_cache());
    check_runtime();
    if (reset) reset_settings();
}

void relaunch_app() {
    bool ok = false;
    // The main program is looked for beside this tool's own executable, so both must be installed
    // in the same folder.
    if (auto own = platform::own_executable(); own && own->has_parent_path()) {
        const fs::path program = own->parent_path() / kMainProgram;
        std::error_code ec;
        if (fs::exists(fs::status(program, ec))) ok = platform::spawn_detached(program, {});
    }
    record("relaunch", ok);
    if (ok) return;
    DialogSpec spec;
    spec.instruction = "Tovrik Sightdeck couldn't be started";
    spec.content = "Its program file is missing. Reinstall it from " + download_page_label() + ".";
    spec.buttons = {{kReinstall, "Open the download page"}};
    spec.icon = platform::DialogIcon::Error;
    present(spec);
    open_in_browser(download_page_url(), "reinstall");
}

void open_in_browser(const std::string& url, const std::string& action) {
    platform::open_url(url);
    log_step("repair:action", {{"action", action}, {"ok", true}});
}

}  // namespace mender
