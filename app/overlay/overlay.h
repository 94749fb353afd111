#pragma once
// The overlay window and its feed: its command bodies.
#include <vector>

#include "app/dispatcher.h"

namespace app {

Json cmd_overlay_toggle(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_overlay_is_open(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_overlay_close(CommandContext& ctx, const std::vector<Json>& args);

}  // namespace app
