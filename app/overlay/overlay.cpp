#include "app/overlay/overlay.h"

namespace app {

Json cmd_overlay_toggle(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_overlay_is_open(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_overlay_close(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }

}  // namespace app
