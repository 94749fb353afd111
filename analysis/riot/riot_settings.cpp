/*
 * Reads and updates the Riot settings, with the key going through the credential store and the
 * rest through the settings store. An update touches just the members found in cfg, so a partial
 * object leaves the other settings alone.
 */
#include "analysis/riot/riot_settings.h"

#include "core/credentials.h"

namespace analysis {

using core::Json;

Json riot_get_config(core::Store& store) {
    return {{"hasKey", core::secret_get("riotKey").has_value()},
            {"riotId", store.get("riotId", "")},
            {"region", store.get("riotRegion", "na")},
            {"liveEnabled", store.get("liveEnabled", false)}};
}

Json riot_set_config(core::Store& store, const Json& cfg) {
    if (cfg.is_object()) {
        if (const Json* key = core::find_member(cfg, "apiKey")) {
            // An empty or non-text key passes nullopt on in place of a key.
            if (key->is_string() && !key->get_ref<const std::string&>().empty())
                core::secret_set("riotKey", key->get<std::string>());
            else core::secret_set("riotKey", std::nullopt);
        }
        // A value of the wrong type resets the setting to its default.
        if (const Json* id = core::find_member(cfg, "riotId")) store.set("riotId", id->is_string() ? *id : Json(""));
        if (const Json* region = core::find_member(cfg, "region"))
            store.set("riotRegion", region->is_string() ? *region : Json("na"));
        if (const Json* live = core::find_member(cfg, "liveEnabled"))
            store.set("liveEnabled", live->is_boolean() && live->get<bool>());
    }
    return {{"ok", true}};
}

}  // namespace analysis
