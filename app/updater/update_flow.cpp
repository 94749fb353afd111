#include "app/updater/update_flow.h"

namespace app {

Json cmd_updater_get_status(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_updater_check(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_updater_install(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }

void start_update_check() {}

}  // namespace app
