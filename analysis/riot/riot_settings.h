#pragma once
// The Setup view's Riot settings: the key lives only in the credential store, the rest in the
// settings store. The pages learn only whether a key is stored.
#include "core/json_util.h"
#include "core/settings_store.h"

namespace analysis {

// {"hasKey", "riotId", "region", "liveEnabled"}, the settings as stored.
core::Json riot_get_config(core::Store& store);
// Applies "apiKey", "riotId", "region", "liveEnabled" in that order when present; {"ok": true}.
core::Json riot_set_config(core::Store& store, const core::Json& cfg);

}  // namespace analysis
