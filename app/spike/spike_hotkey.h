#pragma once
// The spike hotkey: its command bodies and its start-up and exit steps.
#include <vector>

#include "app/dispatcher.h"

namespace app {

Json cmd_spike_get_hotkey(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_spike_set_hotkey(CommandContext& ctx, const std::vector<Json>& args);

// Start-up: registers the hotkey of "spikeHotkey".
void register_spike_hotkey_from(Store& store);
// Exit: every global shortcut unregistered.
void unregister_shortcuts();

}  // namespace app
