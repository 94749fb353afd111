/*
 * Decides which repair dialog to show, shows it and runs the action behind the pressed button.
 * offer_repair turns the stored state into a level from 1 to 3, asks for a support grant, builds a
 * DialogSpec and hands it to present; the answered id is logged and then picks the action. Repair,
 * reset and reinstall store the level first, which is how the next failure within the window gets
 * a stronger dialog. run_manual_dialog takes the same path without reading or writing that state.
 */
#include "mender/escalation.h"

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "core/clock.h"
#include "mender/actions.h"
#include "mender/mender_log.h"
#include "mender/paths.h"
#include "mender/support.h"

namespace mender {

namespace {

struct ButtonRow {
    int id;
    const char* name;
    const char* label;
    const char* note;  // nullptr: composed (the reinstall note names the download page)
};

// Rows are found by id and not by position, so their order here is free. The name goes to the log,
// the label and note to the dialog.
constexpr ButtonRow kButtons[] = {
    {kRepair, "repair", "Repair and restart",
     "Closes leftover processes, clears the display cache, checks the WebView2 runtime and starts it again. Your "
     "sign-in, Riot key and settings are kept."},
    {kRestart, "restart", "Restart", "Just start it again, without repairing."},
    {kWait, "wait", "Keep waiting", "Give it another 45 seconds."},
    {kReset, "reset", "Reset settings and restart",
     "Does the repair above and also puts the app's settings back to default (region, overlay, hotkey…). Your "
     "sign-in and Riot key are kept, and the old settings are saved as a backup."},
    {kReinstall, "reinstall", "Reinstall", nullptr},
    {kSend, "send", "Send logs to Support",
     "Support access is on for your account. Sends the app's diagnostic log (never your Riot key, Riot ID, email or "
     "session)."},
};

const ButtonRow* find_button(int id) {
    for (const auto& b : kButtons)
        if (b.id == id) return &b;
    return nullptr;
}

std::optional<std::int64_t> non_negative_integer(const Json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    const Json* v = core::find_member(obj, key);
    if (!v || !v->is_number_integer()) return std::nullopt;  // floats, texts and negatives do not count
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        // A value above INT64_MAX is held at that limit, since the plain cast would turn it
        // negative.
        return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
    }
    const auto i = v->get<std::int64_t>();
    if (i < 0) return std::nullopt;
    return i;
}

platform::DialogButton button(int id) { return {id, button_text(id)}; }

// Built on first use and empty until set_dialog_presenter fills it; while it is empty, present
// falls back to the platform dialog. Access is not locked, so set it before another thread could
// show a dialog.
DialogPresenter& presenter() {
    static DialogPresenter p;
    return p;
}

// The support check runs beside the choice of wording and is joined before the dialog shows; a
// check that fails counts as no grant.
std::future<std::optional<std::string>> start_support_check() {
    // launch::async gives the check a thread of its own; the default policy could put it off until
    // get is called.
    return std::async(std::launch::async, [] {
        try {
            return check_support_access();
        } catch (...) {
            return std::optional<std::string>();
        }
    });
}

std::optional<std::string> join(std::future<std::optional<std::string>>& check) {
    try {
        // Blocks until the check has ended, so a slow service delays the dialog. A future gives
        // its result only once, so join must not be called twice on the same one.
        return check.get();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::string button_text(int id) {
    const ButtonRow* b = find_button(id);
    if (!b) return "";
    std::string note = b->note ? b->note
                               : "Opens " + download_page_label() +
                                     " in your browser. Run the installer over this one; your sign-in and settings "
                                     "are kept.";
    return std::string(b->label) + "\n" + note;
}

const char* choice_name(int id) {
    const ButtonRow* b = find_button(id);
    return b ? b->name : "close";
}

// Steps up from the stored level while the last repair is recent, else starts again at 1. With
// level 2 stored at 1,000,000 and now at 1,600,000, 600,000 ms have passed, less than 900,000, so
// the answer is min(2, 2) + 1 = 3. At 1,900,000 the full 900,000 have passed and the answer is 1.
// A missing level also gives 1.
int repair_level(const Json& state, std::int64_t now) {
    const std::int64_t at = non_negative_integer(state, "at").value_or(0);
    const auto level = non_negative_integer(state, "level");
    // Clamped before the step up, so the largest stored level cannot wrap around.
    const int next = level ? static_cast<int>(std::min<std::int64_t>(*level, 2)) + 1 : 1;
    // A stored time ahead of the clock, as after the clock was set back, counts as just now, so
    // the step up still applies.
    const std::int64_t since = at > now ? 0 : now - at;
    return since < kEscalationWindowMs ? next : 1;
}

std::string exit_code_suffix(bool exited, std::uint32_t code) {
    if (!exited || code == 0) return "";
    // A 32-bit code needs at most 8 hex digits and the terminator, so it fits.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", code);
    return std::string(" (exit code 0x") + hex + ")";
}

// At level 1 the reason picks both title and buttons, and the grant is ignored. From level 2 on
// the reason shapes only the first sentence, the level picks the buttons, and a grant adds the
// send button. Waiting and the plain restart are therefore offered at level 1 alone.
DialogSpec repair_dialog(const std::string& reason, int level, bool exited, std::uint32_t code, bool grant) {
    std::string base;
    if (reason == "crashed")
        base = "It closed unexpectedly while it was running" + exit_code_suffix(exited, code) + ".";
    else if (reason == "closed-at-start")
        base = "It closed while it was opening" + exit_code_suffix(exited, code) + ".";
    else base = "It has been opening for 45 seconds without showing its window.";

    DialogSpec spec;
    spec.icon = platform::DialogIcon::Warning;
    if (level <= 1) {
        spec.content = base;
        if (reason == "not-responding") {
            spec.instruction = "Tovrik Sightdeck isn't responding";
            spec.buttons = {button(kRepair), button(kWait)};
        } else if (reason == "crashed") {
            spec.instruction = "Tovrik Sightdeck closed unexpectedly";
            spec.buttons = {button(kRepair), button(kRestart)};
        } else {
            spec.instruction = "Tovrik Sightdeck didn't start correctly";
            spec.buttons = {button(kRepair)};
        }
        return spec;
    }
    spec.content = base + " This happened again soon after a repair.";
    if (level == 2) {
        spec.instruction = "Tovrik Sightdeck still isn't working";
        spec.buttons = {button(kReset), button(kRepair)};
    } else {
        spec.instruction = "Repairing didn't fix Tovrik Sightdeck";
        spec.buttons = {button(kReinstall), button(kReset)};
    }
    if (grant) spec.buttons.push_back(button(kSend));
    return spec;
}

DialogSpec manual_dialog(bool grant) {
    DialogSpec spec;
    spec.instruction = "Repair Tovrik Sightdeck";
    spec.content = "Use this if the app won't open, shows a black window, or keeps closing.";
    spec.icon = platform::DialogIcon::Information;
    spec.buttons = {button(kRepair), button(kReset)};
    if (grant) spec.buttons.push_back(button(kSend));
    spec.buttons.push_back(button(kReinstall));
    return spec;
}

void set_dialog_presenter(DialogPresenter p) { presenter() = std::move(p); }

// The runtime check, the failed relaunch and the support upload show their dialogs through here
// too, so a replaced presenter receives those as well.
int present(const DialogSpec& spec) {
    if (presenter()) return presenter()(spec);
    return platform::show_task_dialog("Tovrik Sightdeck", spec.instruction, spec.content, spec.buttons, spec.icon);
}

void write_repair_state(int level) {
    auto dir = roaming_app_dir();
    if (!dir) return;
    const std::string text = core::dump_compact(Json{{"at", core::now_ms()}, {"level", level}});
    // A write cut short leaves broken JSON, which read_json_file turns into null and repair_level
    // into level 1.
    std::ofstream out(*dir / "repair-state.json", std::ios::binary | std::ios::trunc);
    if (out) out << text;
}

bool offer_repair(const std::string& reason, bool exited, std::uint32_t code) {
    auto dir = roaming_app_dir();
    const Json state = dir ? read_json_file(*dir / "repair-state.json") : Json(nullptr);
    const int level = repair_level(state, core::now_ms());
    auto check = start_support_check();
    const auto token = join(check);
    const DialogSpec spec = repair_dialog(reason, level, exited, code, token.has_value());
    const int id = present(spec);
    log_step("repair:choice", {{"choice", choice_name(id)}, {"level", level}, {"reason", reason}});
    switch (id) {
        case kRepair:
        case kReset:
            // Stored before the work begins, so the level counts even if the repair or the
            // relaunch then fails. After a first repair stores 1, a failure five minutes later is
            // offered level 2.
            write_repair_state(level);
            repair_app(id == kReset);
            relaunch_app();
            return false;
        case kRestart:
            // No state is written here, so a plain restart does not raise the level of the next
            // dialog.
            kill_leftovers();
            relaunch_app();
            return false;
        // The true answer tells the watch loop to go on; with false it ends.
        case kWait: return true;
        case kReinstall:
            write_repair_state(level);
            kill_leftovers();
            open_in_browser(download_page_url(), "reinstall");
            return false;
        case kSend:
            // The button is offered only with a token; the test covers a presenter that answers
            // kSend without having been offered it.
            if (token) send_logs_to_support(*token);
            return false;
        default: return false;
    }
}

void run_manual_dialog() {
    auto check = start_support_check();
    const auto token = join(check);
    const int id = present(manual_dialog(token.has_value()));
    // Level 0 marks a start by hand in the log. As nothing is stored, the next detected failure is
    // still judged by the last watched repair.
    log_step("repair:choice", {{"choice", choice_name(id)}, {"level", 0}, {"reason", "manual"}});
    switch (id) {
        case kRepair:
        case kReset:
            repair_app(id == kReset);
            relaunch_app();
            break;
        case kReinstall:
            kill_leftovers();
            open_in_browser(download_page_url(), "reinstall");
            break;
        case kSend:
            if (token) send_logs_to_support(*token);
            break;
        default: break;
    }
}

}  // namespace mender
