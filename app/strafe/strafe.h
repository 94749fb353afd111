#pragma once
// The counter-strafe monitor: its command bodies and its start-up and exit steps.
#include <vector>

#include "app/dispatcher.h"

namespace app {

Json cmd_strafe_start(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_strafe_stop(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_strafe_get_stats(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_strafe_save_session(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_strafe_get_history(CommandContext& ctx, const std::vector<Json>& args);

// Start-up: the input-listener thread, then the strafe ticker thread.
void start_monitor_threads();

}  // namespace app
