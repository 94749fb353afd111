#pragma once
// The live-game commands of the Riot Client and game services: its command bodies.
#include <vector>

#include "app/dispatcher.h"

namespace app {

Json cmd_val_status(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_val_live_match(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_val_launch(CommandContext& ctx, const std::vector<Json>& args);

}  // namespace app
