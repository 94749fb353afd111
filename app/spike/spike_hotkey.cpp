#include "app/spike/spike_hotkey.h"

namespace app {

Json cmd_spike_get_hotkey(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }
Json cmd_spike_set_hotkey(CommandContext&, const std::vector<Json>&) { throw CommandError(kNotAvailable); }

void register_spike_hotkey_from(Store& store) { (void)store; }
void unregister_shortcuts() {}

}  // namespace app
