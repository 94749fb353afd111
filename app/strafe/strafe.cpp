#include "app/strafe/strafe.h"

namespace app {

Json cmd_strafe_start(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_strafe_stop(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_strafe_get_stats(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_strafe_save_session(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_strafe_get_history(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }

void start_monitor_threads() {}

}  // namespace app
