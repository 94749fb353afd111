#include "app/live_commands.h"

namespace app {

Json cmd_val_status(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_val_live_match(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_val_launch(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }

}  // namespace app
