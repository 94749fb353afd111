#pragma once
// SnapKey control: its command bodies and its start-up and exit steps.
#include <vector>

#include "app/dispatcher.h"

namespace app {

Json cmd_snapkey_status(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_snapkey_toggle(CommandContext& ctx, const std::vector<Json>& args);

// Start-up: starts SnapKey when "snapkeyEnabled" is true.
void restore_snapkey(Store& store);
// Ends every SnapKey process of the user (exit, and the legacy migration).
void snapkey_kill_all();

}  // namespace app
