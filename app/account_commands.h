#pragma once
// The account and support commands: its command bodies.
#include <vector>

#include "app/dispatcher.h"

namespace app {

Json cmd_tovrik_login(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_tovrik_cancel_login(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_tovrik_restore(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_tovrik_logout(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_support_status(CommandContext& ctx, const std::vector<Json>& args);
Json cmd_support_send_logs(CommandContext& ctx, const std::vector<Json>& args);

}  // namespace app
