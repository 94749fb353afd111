#include "analysis/valclient/live_match.h"

#include "analysis/matchstore/match_cache.h"
#include "analysis/valclient/live_status.h"
#include "platform/text.h"

namespace analysis {

using core::Json;

namespace {

std::string text_or_empty(const Json& obj, std::string_view key) {
    const Json* v = core::find_member(obj, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

bool is_coach(const Json& entry) {
    const Json* coach = core::find_member(entry, "IsCoach");
    return coach && coach->is_boolean() && coach->get<bool>();
}

Json live_player(const Json& entry, const Json& names, const std::string& own_id, const std::string& own_team,
                 const ContentTables& content) {
    const std::string subject = text_or_empty(entry, "Subject");
    const std::string team = text_or_empty(entry, "TeamID");
    const std::string agent_id = platform::utf8_lower(text_or_empty(entry, "CharacterID"));
    const auto agent = content.agents.find(agent_id);
    const Json* identity = core::find_member(entry, "PlayerIdentity");
    const Json* incognito_v = identity ? core::find_member(*identity, "Incognito") : nullptr;
    const bool incognito = incognito_v && incognito_v->is_boolean() && incognito_v->get<bool>();
    const Json* level = identity ? core::find_member(*identity, "AccountLevel") : nullptr;
    static const Json kNoName = Json::object();
    const Json* named = core::find_member(names, subject);
    const Json& name_entry = named ? *named : kNoName;
    return {{"subject", subject},
            {"isMe", subject == own_id},
            {"isAlly", team == own_team},
            {"teamId", team},
            {"agent", agent == content.agents.end() ? "?" : agent->second},
            {"agentId", agent_id},
            {"incognito", incognito},
            {"name", incognito ? "" : text_or_empty(name_entry, "GameName")},
            {"tag", incognito ? "" : text_or_empty(name_entry, "TagLine")},
            {"level", level ? *level : Json(nullptr)}};
}

}  // namespace

Json names_by_subject(const Json& reply) {
    Json table = Json::object();
    if (!reply.is_array()) return table;
    for (const Json& e : reply) {
        const Json* subject = core::find_member(e, "Subject");
        if (subject && subject->is_string()) table[subject->get<std::string>()] = e;
    }
    return table;
}

Json build_live_roster(const std::string& match_id, const Json& match, const Json& names, const std::string& own_id,
                       const ContentTables& content) {
    const Json* found = core::find_member(match, "Players");
    const Json& players = found && found->is_array() ? *found : Json::array();
    std::string own_team;
    for (const Json& entry : players) {
        const Json* subject = core::find_member(entry, "Subject");
        if (subject && subject->is_string() && subject->get_ref<const std::string&>() == own_id) {
            own_team = text_or_empty(entry, "TeamID");
            break;
        }
    }
    Json allies = Json::array(), enemies = Json::array();
    for (const Json& entry : players) {
        if (is_coach(entry)) continue;
        Json player = live_player(entry, names, own_id, own_team, content);
        (player["isAlly"].get<bool>() ? allies : enemies).push_back(std::move(player));
    }
    return {{"allies", std::move(allies)},
            {"enemies", std::move(enemies)},
            {"map", map_display_name(text_or_empty(match, "MapID"))},
            {"matchId", match_id}};
}

Json fetch_live_match(const std::string& region, const ContentTables& content, const GameServiceSettings& settings) {
    const auto lock = read_lockfile();
    if (!lock) return nullptr;
    const auto entitlements = fetch_entitlements(*lock, settings.local_timeout);
    // The own id goes into a request path.
    if (!entitlements || !valid_service_id(entitlements->subject)) return nullptr;

    const std::string game_loop = game_loop_origin(settings.origins, region);
    const std::string player_data = player_data_origin(settings.origins, shard_for_region(region));
    const auto version = fetch_client_version(settings.content_base, settings.timeout);
    const core::HttpHeaders headers = pvp_headers(*entitlements, version);
    const core::HttpClient client = remote_http_client(settings.timeout);

    const auto own = remote_get(client, headers, game_loop + "/core-game/v1/players/" + entitlements->subject);
    const Json* match_id = own ? core::find_member(*own, "MatchID") : nullptr;
    if (!match_id || !match_id->is_string() || !valid_match_id(match_id->get_ref<const std::string&>())) return nullptr;
    const auto match = remote_get(client, headers, game_loop + "/core-game/v1/matches/" + match_id->get<std::string>());
    const Json* players = match ? core::find_member(*match, "Players") : nullptr;
    if (!players || !players->is_array()) return nullptr;

    Json subjects = Json::array();
    for (const Json& entry : *players)
        if (!is_coach(entry))
            if (const Json* s = core::find_member(entry, "Subject"); s && s->is_string()) subjects.push_back(*s);
    core::HttpRequest put;
    put.method = "PUT";
    put.url = player_data + "/name-service/v2/players";
    put.headers = headers;
    put.headers.emplace_back("Content-Type", "application/json");
    put.body = core::dump_compact(subjects);
    Json names = Json::object();
    const core::HttpResult r = client.send(put);
    if (r.complete() && r.response.status >= 200 && r.response.status <= 299)
        if (auto reply = core::parse_json(r.response.body)) names = names_by_subject(*reply);

    return build_live_roster(match_id->get<std::string>(), *match, names, entitlements->subject, content);
}

Json live_match_task(std::string region, ContentTables content, GameServiceSettings settings) {
    return fetch_live_match(region, content, settings);
}

}  // namespace analysis
