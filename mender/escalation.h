#pragma once
// The repair dialogs: wording and buttons by the kind of trouble and the escalation level kept in
// repair-state.json, the user's choice, and the action it starts.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json_util.h"
#include "platform/dialog.h"

namespace mender {

using core::Json;

inline constexpr std::int64_t kEscalationWindowMs = 900'000;  // 15 minutes

enum ButtonId : int { kRepair = 101, kRestart = 102, kWait = 103, kReset = 104, kReinstall = 105, kSend = 106 };

// The button's text: label, line feed, note.
std::string button_text(int id);
// "repair", "restart", "wait", "reset", "reinstall", "send"; "close" for anything else.
const char* choice_name(int id);

// The level of the next dialog from repair-state.json's content (null when missing or broken).
int repair_level(const Json& repair_state, std::int64_t now_ms);

// " (exit code 0xFF)" when the process ended with a non-zero code, else "".
std::string exit_code_suffix(bool exited, std::uint32_t code);

struct DialogSpec {
    std::string instruction;
    std::string content;
    std::vector<platform::DialogButton> buttons;
    platform::DialogIcon icon = platform::DialogIcon::Warning;
};

// The watch mode's dialog for a reason ("crashed", "closed-at-start", "not-responding").
DialogSpec repair_dialog(const std::string& reason, int level, bool exited, std::uint32_t code, bool support_grant);
// The dialog of a start by hand.
DialogSpec manual_dialog(bool support_grant);

// Shows a dialog titled "Tovrik Sightdeck"; answers the pressed id or 0. Tests replace it.
using DialogPresenter = std::function<int(const DialogSpec&)>;
void set_dialog_presenter(DialogPresenter presenter);
int present(const DialogSpec& spec);

// Writes {"at": now, "level": level} to repair-state.json in place; failures are ignored.
void write_repair_state(int level);

// Offers repair for a detected failure; true when the user chose to keep waiting.
bool offer_repair(const std::string& reason, bool exited, std::uint32_t code);
// The manual mode's dialog and the chosen action.
void run_manual_dialog();

}  // namespace mender
