#include "app/snapkey/snapkey.h"

namespace app {

Json cmd_snapkey_status(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_snapkey_toggle(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }

void restore_snapkey(Store& store) { (void)store; }
void snapkey_kill_all() {}

}  // namespace app
