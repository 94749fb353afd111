#pragma once
// The update flow: its command bodies and its start-up and exit steps.
#include <vector>

#include "app/dispatcher.h"

namespace app {

Json cmd_updater_get_status(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_updater_check(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_updater_install(CommandContext& ctx, const std::vector<Json>& args);

// Start-up: the background update check.
void start_update_check();

}  // namespace app
