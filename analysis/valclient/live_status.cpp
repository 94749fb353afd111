#include "analysis/valclient/live_status.h"

#include <array>
#include <utility>

#include "analysis/valclient/local_client.h"
#include "core/base64.h"
#include "core/event_log.h"

namespace analysis {

using core::Json;

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kMapNames{{{"Triad", "Haven"},
                                                                                   {"Duality", "Bind"},
                                                                                   {"Bonsai", "Split"},
                                                                                   {"Ascent", "Ascent"},
                                                                                   {"Port", "Icebox"},
                                                                                   {"Foxtrot", "Breeze"},
                                                                                   {"Canyon", "Fracture"},
                                                                                   {"Pitt", "Pearl"},
                                                                                   {"Jam", "Lotus"},
                                                                                   {"Juliett", "Sunset"},
                                                                                   {"Infinity", "Abyss"},
                                                                                   {"Rook", "Corrode"}}};

const Json& empty_object() {
    static const Json empty = Json::object();
    return empty;
}

// The member when it is an object, else an empty object.
const Json& object_member(const Json& obj, std::string_view key) {
    const Json* v = core::find_member(obj, key);
    return v && v->is_object() ? *v : empty_object();
}

using Candidate = std::pair<const Json*, std::string_view>;

// The first candidate member that is a text.
const Json* first_text(std::initializer_list<Candidate> candidates) {
    for (const auto& [obj, key] : candidates)
        if (const Json* v = core::find_member(*obj, key); v && v->is_string()) return v;
    return nullptr;
}

// The first candidate member that is present and not null, of any type.
Json first_value(std::initializer_list<Candidate> candidates) {
    for (const auto& [obj, key] : candidates)
        if (const Json* v = core::find_member(*obj, key); v && !v->is_null()) return *v;
    return nullptr;
}

// The decoded "private" JSON object of a presence; empty when it is not text, base64 or an object.
Json private_object(const Json& entry) {
    const Json* priv = core::find_member(entry, "private");
    if (!priv || !priv->is_string()) return Json::object();
    auto bytes = core::base64_decode(priv->get_ref<const std::string&>());
    if (!bytes) return Json::object();
    auto parsed = core::parse_json(*bytes);
    return parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
}

const Json* own_presence(const Json& presences, const std::string& puuid) {
    const Json* list = core::find_member(presences, "presences");
    if (!list || !list->is_array()) return nullptr;
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        const Json* product = core::find_member(entry, "product");
        const Json* priv = core::find_member(entry, "private");
        const Json* id = core::find_member(entry, "puuid");
        if (product && *product == "valorant" && priv && !priv->is_null() && id && id->is_string() &&
            id->get_ref<const std::string&>() == puuid)
            return &entry;
    }
    return nullptr;
}

}  // namespace

std::string map_display_name(std::string_view map_path) {
    const auto slash = map_path.rfind('/');
    const std::string_view part = slash == std::string_view::npos ? map_path : map_path.substr(slash + 1);
    for (const auto& [codename, name] : kMapNames)
        if (part == codename) return std::string(name);
    return std::string(part);
}

Json presence_status(const std::optional<Json>& session, const std::optional<Json>& presences) {
    if (!session && !presences) return {{"running", false}};
    const Json not_found = {{"running", false}, {"riotClient", true}};
    const Json* puuid = session ? core::find_member(*session, "puuid") : nullptr;
    if (!puuid || !puuid->is_string() || !presences) return not_found;
    const Json* entry = own_presence(*presences, puuid->get<std::string>());
    if (!entry) return not_found;

    const Json p = private_object(*entry);
    const Json& m = object_member(p, "matchPresenceData");
    const Json& q = object_member(p, "partyPresenceData");
    const Json* state =
        first_text({{&m, "sessionLoopState"}, {&p, "sessionLoopState"}, {&q, "partyOwnerSessionLoopState"}});
    const std::string state_text = state ? state->get<std::string>() : "MENUS";
    const Json* map = first_text({{&m, "matchMap"}, {&p, "matchMap"}, {&q, "partyOwnerMatchMap"}});
    const Json* queue = first_text({{&m, "queueId"}, {&p, "queueId"}});
    const Json* name = core::find_member(*entry, "game_name");
    return {{"running", true},
            {"state", state_text},
            {"inGame", state_text == "INGAME"},
            {"map", map ? map_display_name(map->get_ref<const std::string&>()) : ""},
            {"queue", queue ? *queue : Json("")},
            {"scoreAlly", first_value({{&p, "partyOwnerMatchScoreAllyTeam"}, {&q, "partyOwnerMatchScoreAllyTeam"}})},
            {"scoreEnemy", first_value({{&p, "partyOwnerMatchScoreEnemyTeam"}, {&q, "partyOwnerMatchScoreEnemyTeam"}})},
            {"name", name && name->is_string() ? *name : Json("")},
            {"puuid", *puuid}};
}

Json read_presence() {
    const auto lock = read_lockfile();
    if (!lock) return {{"running", false}};
    auto session = local_get(*lock, "/chat/v1/session");
    auto presences = local_get(*lock, "/chat/v4/presences");
    return presence_status(session, presences);
}

LastClientStatus& last_client_status() {
    static LastClientStatus cell;
    return cell;
}

std::string client_status_key(const Json& status) {
    const auto flag = [&](std::string_view key) {
        const Json* v = core::find_member(status, key);
        return v && v->is_boolean() && v->get<bool>() ? "true" : "false";
    };
    const Json* state = core::find_member(status, "state");
    return std::string(flag("running")) + "|" + (state && state->is_string() ? state->get<std::string>() : "") + "|" +
           flag("riotClient");
}

void log_client_status(const Json& status) {
    const std::string key = client_status_key(status);
    LastClientStatus& last = last_client_status();
    std::lock_guard<std::mutex> lock(last.mu);
    if (key == last.key) return;
    last.key = key;
    const auto copied = [&](std::string_view name, Json def) {
        const Json* v = core::find_member(status, name);
        return v ? *v : def;
    };
    core::log_step("client:status", {{"running", copied("running", false)},
                                     {"state", copied("state", "")},
                                     {"riotClient", copied("riotClient", false)}});
}

}  // namespace analysis
