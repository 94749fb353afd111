#include "app/account_commands.h"

namespace app {

Json cmd_tovrik_login(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_tovrik_cancel_login(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_tovrik_restore(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_tovrik_logout(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_support_status(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_support_send_logs(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }

}  // namespace app
