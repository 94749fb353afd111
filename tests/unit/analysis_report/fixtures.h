/*
 * Turns a short C++ description of one match into the JSON document that either dialect would
 * deliver. build_match walks a MatchSpec round by round and calls kill_json for each kill; both
 * take their ids from player_id with the same dialect, so the ids in the player list, the round
 * statistics and the kills agree. Totals, rounds and the result are written as given and not
 * reconciled with each other. The json can then go through with_upper_case_team_ids and doc_of,
 * which yields a MatchDoc.
 */
#pragma once
// Small hand-made match documents in both dialects: Riot's web API (78-character "puuid",
// "timeSince...Millis" kill times, player locations on kills) and the game services ("subject",
// "roundTime"/"gameTime").
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/match_doc.h"

namespace analysis::fixtures {

using nlohmann::json;

enum class Dialect { web_api, game_services };

inline const char* dialect_name(Dialect d) { return d == Dialect::web_api ? "WebApi" : "GameServices"; }

// Player 0 is the summarised player; 1 to 4 are teammates ("Blue"), 5 to 9 enemies ("Red").
inline std::string player_id(Dialect d, int i) {
    // The index is added to two of the groups, so player 1 is
    // 5eed0001-1c2d-4e5f-8a9b-000000abc001. The 36 characters and the terminator fit the 40 bytes
    // even when a negative index wraps around as unsigned.
    if (d == Dialect::game_services) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08x-1c2d-4e5f-8a9b-%012x", 0x5eed0000u + static_cast<unsigned>(i),
                      0xabc000u + static_cast<unsigned>(i));
        return buf;
    }
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string id;
    // A xorshift generator seeded from the index, so a player gets the same id on every call and
    // each index starts from another state. The state must not be zero: the shifts and xors would
    // leave it there and the id would be all 'A'.
    unsigned x = 2463534242u + 7919u * static_cast<unsigned>(i);
    while (id.size() < 78) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        id.push_back(alphabet[x % 64]);
    }
    return id;
}

struct Kill {
    int killer;
    int victim;
    double at_ms;  // time since the round started
    std::string weapon = "9C82E19D-4575-0200-1A81-3EACF00CF872";
    std::vector<int> assists = {};
};

struct Damage {
    double damage, headshots, bodyshots, legshots;
};

struct Round {
    std::string winner = "Blue";
    std::vector<Kill> kills = {};
    std::optional<double> loadout = 4200;  // the summarised player's; nullopt: no "economy"
    std::vector<Damage> damage = {};       // the summarised player's
};

struct MatchSpec {
    Dialect dialect = Dialect::web_api;
    std::string match_id = "5f1e2d3c-0000-4000-8000-00000000abcd";
    std::string map_id = "/Game/Maps/Triad/Triad";
    std::string queue = "competitive";
    double start_ms = 1714000000000;
    std::string agent = "5F8D3A7F-467B-97F3-062C-13ACF203C006";
    // Written as player 0's totals without counting the kills in rounds. As doubles they reach the
    // JSON as floating-point numbers, so 20 is written out as 20.0.
    double kills = 20, deaths = 15, score = 5000;
    // Held as json, so a test can also put a null or a string where the number belongs.
    json assists = 7;
    // Goes for Blue, player 0's team; Red gets the opposite, so a draw cannot be expressed.
    bool won = true;
    std::vector<Round> rounds = {};
};

inline json kill_json(Dialect d, const Kill& k, double round_start_ms) {
    json kill = {
        {"killer", player_id(d, k.killer)},
        {"victim", player_id(d, k.victim)},
        {"finishingDamage", {{"damageType", "Weapon"}, {"damageItem", k.weapon}, {"isSecondaryFireMode", false}}},
        {"assistants", json::array()}};
    for (int a : k.assists) kill["assistants"].push_back(player_id(d, a));
    if (d == Dialect::web_api) {
        kill["timeSinceRoundStartMillis"] = k.at_ms;
        kill["timeSinceGameStartMillis"] = round_start_ms + k.at_ms;
        kill["victimLocation"] = {{"x", 1200}, {"y", -3400}};
        kill["playerLocations"] = json::array(
            {{{"puuid", player_id(d, k.killer)}, {"viewRadians", 1.25}, {"location", {{"x", 10}, {"y", 20}}}}});
    } else {
        kill["roundTime"] = k.at_ms;
        kill["gameTime"] = round_start_ms + k.at_ms;
    }
    return kill;
}

inline json build_match(const MatchSpec& m) {
    const Dialect d = m.dialect;
    const char* id_key = d == Dialect::web_api ? "puuid" : "subject";
    json players = json::array();
    for (int i = 0; i < 10; ++i) {
        json p = {
            {id_key, player_id(d, i)}, {"teamId", i < 5 ? "Blue" : "Red"}, {"characterId", i == 0 ? m.agent : "other"}};
        if (i == 0) p["stats"] = {{"kills", m.kills}, {"deaths", m.deaths}, {"assists", m.assists}, {"score", m.score}};
        else p["stats"] = {{"kills", 10}, {"deaths", 10}, {"assists", 3}, {"score", 3000}};
        if (d == Dialect::web_api) {
            p["gameName"] = "Player" + std::to_string(i);
            p["tagLine"] = "EUW";
        }
        players.push_back(p);
    }
    json rounds = json::array();
    for (std::size_t r = 0; r < m.rounds.size(); ++r) {
        const Round& round = m.rounds[r];
        // The first round starts 60 s into the game and each later one 100 s after the one before.
        // Round 1 therefore starts at 160000, and a kill 5000 ms into it is at 165000 on the game
        // clock.
        const double round_start = 60000.0 + 100000.0 * static_cast<double>(r);
        json stats = json::array();
        for (int i = 0; i < 10; ++i) {
            // Every player gets an entry in every round, with an empty list where there is nothing
            // to record. A kill lands in exactly one entry: killer 3 in entry 3, killer -1 or 12
            // in entry 9, still under its own id.
            json entry = {{id_key, player_id(d, i)}, {"kills", json::array()}, {"damage", json::array()}};
            // Kills by someone outside the match are listed with the last player's.
            for (const Kill& k : round.kills)
                if (k.killer == i || (i == 9 && (k.killer < 0 || k.killer > 9)))
                    entry["kills"].push_back(kill_json(d, k, round_start));
            if (i == 0) {
                for (const Damage& dm : round.damage)
                    entry["damage"].push_back({{"receiver", player_id(d, 5)},
                                               {"damage", dm.damage},
                                               {"headshots", dm.headshots},
                                               {"bodyshots", dm.bodyshots},
                                               {"legshots", dm.legshots}});
                if (round.loadout)
                    entry["economy"] = {{"loadoutValue", *round.loadout}, {"spent", 0}, {"remaining", 800}};
            } else {
                entry["economy"] = {{"loadoutValue", 3900}, {"spent", 0}, {"remaining", 800}};
            }
            stats.push_back(entry);
        }
        rounds.push_back({{"roundNum", r}, {"winningTeam", round.winner}, {"playerStats", stats}});
    }
    // The game services name the queue "queueID".
    return {{"matchInfo",
             {{"matchId", m.match_id},
              {"mapId", m.map_id},
              {d == Dialect::web_api ? "queueId" : "queueID", m.queue},
              {"gameStartMillis", m.start_ms}}},
            {"players", players},
            {"teams", json::array({{{"teamId", "Blue"}, {"won", m.won}}, {{"teamId", "Red"}, {"won", !m.won}}})},
            {"roundResults", rounds}};
}

// The letter case of a real web API document: "BLUE"/"RED" on players and rounds, while the
// "teams" list keeps "Blue"/"Red".
inline json with_upper_case_team_ids(json match) {
    // Changes a string in place, ASCII letters only; a null or a number stays as it is.
    const auto upper = [](json& id) {
        if (!id.is_string()) return;
        std::string text = id.get<std::string>();
        for (char& c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        id = text;
    };
    for (json& p : match["players"]) upper(p["teamId"]);
    for (json& r : match["roundResults"]) upper(r["winningTeam"]);
    return match;
}

// Parsed from text, as documents arrive from the cache or the network.
inline MatchDoc doc_of(const json& j) {
    // A text that does not parse gives an empty document and no failure here; the test would then
    // see missing values.
    auto d = MatchDoc::parse(j.dump());
    return d ? *d : MatchDoc{};
}

}  // namespace analysis::fixtures
