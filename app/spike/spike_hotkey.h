#pragma once
// The spike hotkey: one global shortcut, "F9" unless the player chose another ("spikeHotkey"),
// whose press sends "spike:trigger" to the pages.
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "platform/global_shortcuts.h"

namespace app {

Json cmd_spike_get_hotkey(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_spike_set_hotkey(CommandContext& ctx, const std::vector<Json>& args);

// One trimmed token: a single ASCII letter becomes "Key" + the upper-case letter, a single digit
// "Digit" + the digit; anything else stays as it is.
std::string normalize_accel_token(std::string_view token);
// The accelerator as the shortcut parser gets it: each "+"-separated token trimmed and normalised.
std::string normalize_accelerator(std::string_view accel);

// Lets go of every shortcut, then registers `accel`; logs "hotkey:register" with the text as given.
bool register_spike_hotkey(platform::GlobalShortcuts& shortcuts, const std::string& accel);
// The stored "spikeHotkey", or "F9" when it is absent or not text.
std::string stored_hotkey(const Store& store);
// Registers `accel` and stores it; on failure registers the stored hotkey again and answers it.
Json spike_set_hotkey(platform::GlobalShortcuts& shortcuts, Store& store, const std::string& accel);

// The handler of every registered shortcut: a press sends "spike:trigger" to every window.
void on_shortcut(const platform::AppHandle& app, const platform::Accelerator& shortcut, platform::KeyState state);

// Build: on_shortcut becomes the shortcuts' handler.
void install_shortcut_handler();
// Start-up: registers the hotkey of "spikeHotkey".
void register_spike_hotkey_from(Store& store);
// Exit: every global shortcut unregistered.
void unregister_shortcuts();

}  // namespace app
