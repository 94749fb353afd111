// gen_matches: writes made-up but realistic VALORANT matches in the shape Riot's web API serves
// them, for benchmarks, demos and fake services. The output depends only on the options: the same
// command line gives the same bytes.
//
// Usage:
//   gen_matches --out DIR [--count N] [--seed S] [--name NAME] [--tag TAG] [--puuid ID]
//               [--newest-ms MS] [--rounds R]
//
//   --out DIR        folder to write into (created when missing)
//   --count N        number of matches, 1 to 500 (default 20)
//   --seed S         seed of the generator, an unsigned integer (default 1)
//   --name NAME      the player's game name (default "Demo Player")
//   --tag TAG        the player's tag line (default "EUW")
//   --puuid ID       the player's id; default: 78 characters derived from name, tag and seed
//   --newest-ms MS   start of the newest match, Unix milliseconds (default 1735732800000)
//   --rounds R       play every match to exactly R rounds, 13 to 26 (default: as the score goes)
//   --dialect D      "api" (default) or "services": the match files in the shape Riot's game
//                    services serve match details (players' and stats' ids as "subject", kill
//                    times as "roundTime"/"gameTime", "queueID" and "provisioningFlowID"); the
//                    same matches otherwise
//
// Written files (compact JSON):
//   DIR/account.json             what GET /riot/account/v1/accounts/by-riot-id/{name}/{tag} answers:
//                                {"puuid", "gameName", "tagLine"}
//   DIR/matchlist.json           what GET /val/match/v1/matchlists/by-puuid/{puuid} answers:
//                                {"puuid", "history": [{"matchId", "gameStartTimeMillis", "queueId"}]},
//                                newest first
//   DIR/matches/{matchId}.json   what GET /val/match/v1/matches/{matchId} answers: a whole match
//                                with 10 players, every round's kills (times as
//                                "timeSinceRoundStartMillis"/"timeSinceGameStartMillis", player
//                                locations on every kill), damage and economy; about 300 KB for
//                                21 rounds
//   DIR/content/agents.json, maps.json, weapons.json
//                                the content lists ({"status": 200, "data": [...]}) that name the
//                                agent, map and weapon ids used in the matches
//
// Files already in DIR are overwritten or left as they are; matchlist.json lists only this run's
// matches. Exit status 0 on success, 2 for a bad command line, 1 when a file cannot be written.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// SplitMix64: small, fast and the same on every platform and standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    // Each call advances the state once, so a result depends on how many draws came before it.
    // Adding, removing or moving a draw anywhere changes everything generated after it for the
    // same seed.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    std::int64_t range(std::int64_t lo, std::int64_t hi) {
        // hi must not be below lo; hi = lo - 1 would divide by zero. range(0, 6) has seven
        // possible results.
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    // n must not be zero.
    std::size_t index(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Keeps the top 53 bits and divides by 2 to the power of 53, which a double holds exactly, so
    // the result is at least 0 and below 1.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
    // Uses up one draw whatever p is; p = 0 never succeeds and p = 1 always does.
    bool chance(double p) { return unit() < p; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        // Refers into v, which must not be empty. A caller that passes a temporary has to copy the
        // element within the same statement.
        return v[index(v.size())];
    }

private:
    std::uint64_t state_;
};

// Mixes in one byte at a time by xor and multiplication, with the seed worked into the start
// value. Reading the bytes as unsigned char keeps characters above 127 from being sign-extended.
std::uint64_t hash_text(std::string_view text, std::uint64_t seed) {
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// Gives 36 characters: 32 hex digits grouped 8-4-4-4-12. One draw is spent on each digit,
// including the two that are adjusted afterwards.
std::string make_uuid(Rng& rng, bool upper = false) {
    static const char lower_hex[] = "0123456789abcdef";
    static const char upper_hex[] = "0123456789ABCDEF";
    const char* hex = upper ? upper_hex : lower_hex;
    std::string out;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
        int nibble = static_cast<int>(rng.next() & 15);
        if (i == 12) nibble = 4;                 // version 4
        // Sets the top two bits to 10, so the digit is 8, 9, a or b: a drawn 6 becomes 8 | 2,
        // which is a.
        if (i == 16) nibble = 8 | (nibble & 3);  // variant
        out.push_back(hex[nibble]);
    }
    return out;
}

// Riot's encrypted player ids are 78 characters of base64url.
std::string make_puuid(Rng& rng) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The alphabet has 64 characters, so the low six bits of a draw pick one directly.
    for (int i = 0; i < 78; ++i) out.push_back(alphabet[rng.next() & 63]);
    return out;
}

// One entry of a content list. For agents and weapons extra stays empty.
struct Named {
    std::string id;
    std::string name;
    std::string extra;  // maps: the game path
};

struct Weapon {
    std::string id;
    std::string name;
    int cost;
    // Must stay below 0.9, because add_hits() gives the remaining tenth to the legs.
    double hs_rate;  // share of hits on the head
};

// Ids of the content lists are fixed by a seed of their own, so every run names them alike.
struct Content {
    // Players and loadouts point into these vectors, so the content has to outlive every match and
    // must not change while one is generated.
    std::vector<Named> agents, maps;
    std::vector<Weapon> weapons;
};

// Ids are drawn in list order from one generator. Inserting an agent therefore changes the ids of
// the agents behind it and of all maps and weapons; only appending to the weapons leaves existing
// ids alone.
Content make_content() {
    Rng rng(0x5EED0C0F7E47ull);
    Content c;
    for (const char* name : {"Jett",    "Reyna",     "Sage",     "Sova", "Omen",   "Killjoy", "Cypher", "Raze",
                             "Phoenix", "Brimstone", "Viper",    "Skye", "Breach", "Chamber", "Neon",   "Fade",
                             "Harbor",  "Gekko",     "Deadlock", "Iso",  "Clove",  "Astra",   "Yoru"})
        c.agents.push_back({make_uuid(rng), name, ""});
    const std::pair<const char*, const char*> maps[] = {
        {"Triad", "Haven"}, {"Duality", "Bind"},   {"Bonsai", "Split"},    {"Ascent", "Ascent"},
        {"Port", "Icebox"}, {"Foxtrot", "Breeze"}, {"Canyon", "Fracture"}, {"Pitt", "Pearl"},
        {"Jam", "Lotus"},   {"Juliett", "Sunset"}, {"Infinity", "Abyss"},  {"Rook", "Corrode"},
    };
    // The game path repeats the code name: Haven gets /Game/Maps/Triad/Triad.
    for (const auto& [code, name] : maps)
        c.maps.push_back({make_uuid(rng), name, std::string("/Game/Maps/") + code + "/" + code});
    const std::tuple<const char*, int, double> weapons[] = {
        {"Classic", 0, 0.22},   {"Shorty", 300, 0.05},   {"Frenzy", 450, 0.18},    {"Ghost", 500, 0.30},
        {"Sheriff", 800, 0.38}, {"Stinger", 1100, 0.15}, {"Spectre", 1600, 0.20},  {"Bucky", 850, 0.06},
        {"Judge", 1850, 0.06},  {"Bulldog", 2050, 0.22}, {"Guardian", 2250, 0.36}, {"Phantom", 2900, 0.27},
        {"Vandal", 2900, 0.30}, {"Marshal", 950, 0.30},  {"Outlaw", 2400, 0.28},   {"Operator", 4700, 0.12},
        {"Ares", 1600, 0.12},   {"Odin", 3200, 0.12},    {"Melee", 0, 0.0},
    };
    // Weapon ids are written in upper case, unlike those of agents and maps.
    for (const auto& [name, cost, hs] : weapons) c.weapons.push_back({make_uuid(rng, true), name, cost, hs});
    return c;
}

// An unknown name falls back to the first weapon, the Classic, without any error, so the names
// used in buy() have to match the table exactly. The result refers into c.
const Weapon& weapon_named(const Content& c, std::string_view name) {
    for (const Weapon& w : c.weapons)
        if (w.name == name) return w;
    return c.weapons.front();
}

struct Options {
    fs::path out;
    int count = 20;
    std::uint64_t seed = 1;
    std::string name = "Demo Player";
    std::string tag = "EUW";
    std::string puuid;
    std::int64_t newest_ms = 1735732800000;
    // Empty means that the score ends the match.
    std::optional<int> rounds;
    bool services_dialect = false;
};

struct Player {
    std::string puuid;
    std::string game_name;
    std::string tag;
    std::string team;
    // Points into Content::agents.
    const Named* agent;
    double skill;  // 0.6 to 1.4: how often this player wins a duel
    // Carried from round to round: buy() takes from it, the round income adds to it, and both
    // pistol rounds reset it.
    int credits = 800;
    // Match totals.
    int kills = 0, deaths = 0, assists = 0, score = 0;
    // Grenade, first ability, second ability, ultimate, in that order.
    int casts[4] = {0, 0, 0, 0};
};

struct Loadout {
    const Weapon* weapon;
    int armor;  // 0, 25 or 50
    int value;  // what the gear is worth, also when a teammate bought it
    // The part of value this player's own credits covered.
    int spent;
};

const char* armor_id(int armor) {
    return armor == 50   ? "822BCAB2-40A2-324E-C137-E09195AD7692"
           : armor == 25 ? "4DEC83D5-4902-9AB3-BED6-A7A390761157"
                         : "";
}

// Chooses a gun and shields by the credits at hand, takes the price off p.credits and returns what
// the player carries. The number of draws depends on the branch taken, so the same player order
// has to be kept for the output to repeat.
Loadout buy(const Content& c, Player& p, bool pistol_round, Rng& rng) {
    const char* gun = "Classic";
    int armor = 0;
    if (pistol_round) {
        // The second chance applies only when the first fails: 40% Ghost, 18% Sheriff (0.6 * 0.3)
        // and 42% Classic.
        gun = rng.chance(0.4) ? "Ghost" : rng.chance(0.3) ? "Sheriff" : "Classic";
        armor = rng.chance(0.5) ? 25 : 0;
    } else if (p.credits >= 3900) {
        // The branch starts at 3900 credits, the price of a 2900 rifle with the 1000 shields. The
        // shares are 8% Operator and 46% each for Vandal and Phantom.
        gun = rng.chance(0.08) ? "Operator" : rng.chance(0.5) ? "Vandal" : "Phantom";
        armor = 50;
    } else if (p.credits >= 2000 && rng.chance(0.6)) {
        // The list is a temporary, but the pointer is copied out of it before it goes away, and
        // the names themselves are string literals.
        gun = rng.pick(std::vector<const char*>{"Spectre", "Bulldog", "Guardian", "Marshal", "Judge"});
        armor = p.credits >= 2600 ? 25 : 0;
    } else {
        // Also taken by players with 2000 to 3899 credits who decide to save, which happens in 40%
        // of cases.
        gun = rng.chance(0.5) ? "Classic" : rng.chance(0.5) ? "Ghost" : "Sheriff";
    }
    const Weapon& w = weapon_named(c, gun);
    const int armor_cost = armor == 50 ? 1000 : armor == 25 ? 400 : 0;
    // Abilities come on top of the gun and the shields.
    const int value = w.cost + armor_cost + static_cast<int>(rng.range(0, 6)) * 100;
    // Gear may cost more than the player owns. With 3900 credits, an Operator and full shields are
    // worth at least 5700: the player pays 3900, keeps 0, and value still shows the full worth.
    // Credits therefore cannot go negative.
    const int spent = std::min(p.credits, value);
    p.credits -= spent;
    return {&w, armor, value, spent};
}

// A braced list of name and value pairs becomes a JSON object. Its elements are evaluated from
// left to right, so x is drawn before y on every compiler.
json location(Rng& rng) { return {{"x", rng.range(-9000, 9000)}, {"y", rng.range(-9000, 9000)}}; }

// Lists living players only; alive runs parallel to players. The number of draws follows the
// number of survivors.
json player_locations(const std::vector<Player>& players, const std::vector<bool>& alive, Rng& rng) {
    json out = json::array();
    for (std::size_t i = 0; i < players.size(); ++i) {
        if (!alive[i]) continue;
        // The angle lies between 0 and 6.28318, one full turn.
        out.push_back({{"puuid", players[i].puuid},
                       {"viewRadians", static_cast<double>(rng.range(0, 628318)) / 100000.0},
                       {"location", location(rng)}});
    }
    return out;
}

// Per-round damage of one attacker, summed by receiver.
struct Hits {
    // A pair whose damage is still 0 at the end of the round is left out of the output.
    int damage = 0, head = 0, body = 0, legs = 0;
};

void add_hits(Hits& h, const Weapon& w, int damage, Rng& rng) {
    // One shot for every full 35 points, but at least one: 150 damage makes four shots and 20
    // makes one.
    const int shots = std::max(1, damage / 35);
    for (int s = 0; s < shots; ++s) {
        // For a Vandal with a rate of 0.30, about 30% of the shots hit the head, 60% the body and
        // 10% the legs.
        const double r = rng.unit();
        if (r < w.hs_rate) ++h.head;
        else if (r < 0.9) ++h.body;
        else ++h.legs;
    }
    h.damage += damage;
}

// Plays one match round by round and returns it as JSON. Within a round the players buy, fight
// duels and get their statistics and income, and the totals kept in Player are written out once
// the last round is over. The match id and queue come back through the references, because main()
// needs them for the file name and the match list.
json make_match(const Options& opt, const Content& c, std::int64_t start_ms, Rng& rng, std::string& match_id,
                std::string& queue) {
    match_id = make_uuid(rng);
    queue = rng.chance(0.8) ? "competitive" : "unrated";
    const Named& map = rng.pick(c.maps);

    // Ten players, five a side, ten different agents; the analysed player is the first.
    std::vector<const Named*> agents;
    for (const Named& a : c.agents) agents.push_back(&a);
    // Shuffles by swapping each position with a random one at or after it; the last needs no swap.
    // The first ten entries are then ten different agents, which requires at least ten in the
    // content.
    for (std::size_t i = 0; i + 1 < agents.size(); ++i) std::swap(agents[i], agents[i + rng.index(agents.size() - i)]);
    const bool me_blue = rng.chance(0.5);
    std::vector<Player> players(10);
    for (std::size_t i = 0; i < players.size(); ++i) {
        Player& p = players[i];
        p.puuid = i == 0 ? opt.puuid : make_puuid(rng);
        p.game_name = i == 0 ? opt.name : "Player" + std::to_string(rng.range(1000, 99999));
        p.tag = i == 0 ? opt.tag : std::to_string(rng.range(100, 9999));
        // The first five share a side: Blue when me_blue is set, otherwise Red, and the other five
        // get the opposite one.
        p.team = (i < 5) == me_blue ? "Blue" : "Red";
        p.agent = agents[i];
        p.skill = 0.6 + rng.unit() * 0.8;
    }
    const auto other_team = [](const std::string& team) { return team == "Blue" ? "Red" : "Blue"; };

    int wins_blue = 0, wins_red = 0;
    json rounds = json::array();
    // Game time at which the current round starts; it moves on at the end of each round.
    std::int64_t game_ms = 30000;
    // Has no condition of its own: the break below ends the match before a round is played.
    for (int round = 0;; ++round) {
        const bool overtime = wins_blue >= 12 && wins_red >= 12;
        // From 12:12 on a lead of two is needed, so 13:12 goes on and 14:12 ends the match, while
        // 13:11 ends it straight away.
        const bool decided = overtime ? std::abs(wins_blue - wins_red) >= 2 : wins_blue >= 13 || wins_red >= 13;
        // With a fixed number of rounds the score is ignored. Otherwise 26 rounds are the limit:
        // after 12:12 at most two more are played, ending 14:12 or 13:13.
        if (opt.rounds ? round == *opt.rounds : round >= 26 || decided) break;
        // Round 12 opens the second half; both halves start with everyone on 800 credits.
        const bool pistol = round == 0 || round == 12;
        if (pistol)
            for (Player& p : players) p.credits = 800;

        std::vector<Loadout> loadouts;
        // Must follow the order of players, as one index is used for players, loadouts, alive,
        // kills, hits and scores.
        for (Player& p : players) loadouts.push_back(buy(c, p, pistol, rng));
        std::vector<bool> alive(10, true);
        std::vector<json> kills(10, json::array());
        std::vector<std::vector<Hits>> hits(10, std::vector<Hits>(10));  // [attacker][receiver]
        std::vector<int> round_score(10, 0);
        // Better gear raises the odds: a loadout worth 3000 multiplies the skill by 1.5.
        const auto strength = [&](std::size_t i) { return players[i].skill * (1.0 + loadouts[i].value / 6000.0); };
        // Milliseconds since the start of the round; the first duel happens after 4 to 15 seconds.
        std::int64_t t = rng.range(4000, 15000);

        // Duels until one side is gone or the round is settled by the spike or the clock. Half
        // of the kills are answered within three seconds, with a teammate of the fallen taking on
        // the killer.
        const int duels = static_cast<int>(rng.range(3, 9));
        std::optional<std::size_t> last_killer;
        for (int duel = 0; duel < duels && t < 98000; ++duel) {
            // Rebuilt for each duel, since the previous one removed a player.
            std::vector<std::size_t> blue, red;
            for (std::size_t i = 0; i < 10; ++i)
                if (alive[i]) (players[i].team == "Blue" ? blue : red).push_back(i);
            if (blue.empty() || red.empty()) break;
            std::size_t a = blue[rng.index(blue.size())], b = red[rng.index(red.size())];
            // The last killer survived the latest duel and each duel replaces it, so this player
            // is still alive. Only the slot of the killer's own side is overwritten; the opponent
            // stays the one drawn above.
            if (last_killer && rng.chance(0.5)) {
                (players[*last_killer].team == "Blue" ? a : b) = *last_killer;
                t += rng.range(300, 2900);
            } else if (duel > 0) {
                t += rng.range(3500, 14000);
            }
            // Player a wins with the probability strength(a) / (strength(a) + strength(b)): 1.2
            // against 0.8 wins 60% of the time.
            const bool a_wins = rng.unit() * (strength(a) + strength(b)) < strength(a);
            const std::size_t killer = a_wins ? a : b, victim = a_wins ? b : a;
            const Weapon& w = *loadouts[killer].weapon;
            const bool ability = rng.chance(0.08);
            // The loser usually hurts the winner first; teammates sometimes help.
            add_hits(hits[victim][killer], *loadouts[victim].weapon, static_cast<int>(rng.range(0, 99)), rng);
            // A kill is booked as 150 damage whatever shields the victim wears, and also when an
            // ability finished it.
            add_hits(hits[killer][victim], w, 150, rng);
            json assistants = json::array();
            for (std::size_t i = 0; i < 10; ++i) {
                // The chance comes last, so a draw is spent only on living teammates of the
                // killer.
                if (i == killer || !alive[i] || players[i].team != players[killer].team || !rng.chance(0.15)) continue;
                assistants.push_back(players[i].puuid);
                ++players[i].assists;
                round_score[i] += 25;
                add_hits(hits[i][victim], *loadouts[i].weapon, static_cast<int>(rng.range(20, 90)), rng);
            }
            kills[killer].push_back({
                {"timeSinceGameStartMillis", game_ms + t},
                {"timeSinceRoundStartMillis", t},
                {"killer", players[killer].puuid},
                {"victim", players[victim].puuid},
                {"victimLocation", location(rng)},
                {"assistants", assistants},
                {"playerLocations", player_locations(players, alive, rng)},
                {"finishingDamage",
                 {{"damageType", ability ? "Ability" : "Weapon"},
                  {"damageItem", ability ? (rng.chance(0.5) ? "Ultimate" : "Ability1") : w.id},
                  {"isSecondaryFireMode", rng.chance(0.05)}}},
            });
            // Cleared only after the kill was recorded, so the victim still appears among the
            // player locations of that kill and no longer in later ones.
            alive[victim] = false;
            ++players[killer].kills;
            ++players[victim].deaths;
            round_score[killer] += 150 + static_cast<int>(rng.range(0, 60));
            last_killer = killer;
        }

        int alive_blue = 0, alive_red = 0;
        for (std::size_t i = 0; i < 10; ++i)
            if (alive[i]) ++(players[i].team == "Blue" ? alive_blue : alive_red);
        // Both counts cannot be zero: a duel removes one player, and the duels stop once a side is
        // empty.
        const bool eliminated = alive_blue == 0 || alive_red == 0;
        // With survivors on both sides the larger group is favoured: three Blue against one Red
        // gives Blue 75%.
        std::string winner = alive_blue == 0                                      ? "Red"
                             : alive_red == 0                                     ? "Blue"
                             : rng.unit() * (alive_blue + alive_red) < alive_blue ? "Blue"
                                                                                  : "Red";
        ++(winner == "Blue" ? wins_blue : wins_red);
        // A round that ended by elimination has no plant, and the chance is not drawn for it.
        const bool planted = !eliminated && rng.chance(0.6);

        json stats = json::array();
        // Writes each player's entry and then pays out the income, so "remaining" shows the
        // credits left after buying. A player left with 0 who wins with two kills starts the next
        // round with 3000 + 400 = 3400; the cap is 9000.
        for (std::size_t i = 0; i < 10; ++i) {
            Player& p = players[i];
            json damage = json::array();
            int dealt = 0;
            for (std::size_t r = 0; r < 10; ++r) {
                const Hits& h = hits[i][r];
                if (h.damage == 0) continue;
                damage.push_back({{"receiver", players[r].puuid},
                                  {"damage", h.damage},
                                  {"legshots", h.legs},
                                  {"bodyshots", h.body},
                                  {"headshots", h.head}});
                dealt += h.damage;
            }
            // Half the damage dealt counts as score: 180 points from a kill and 150 damage give
            // 255.
            const int score = round_score[i] + dealt / 2;
            p.score += score;
            // The first three abilities are cast 0 to 2 times a round, the ultimate once in about
            // ten rounds.
            for (int k = 0; k < 4; ++k)
                p.casts[k] += k == 3 ? (rng.chance(0.1) ? 1 : 0) : static_cast<int>(rng.range(0, 2));
            const Loadout& l = loadouts[i];
            stats.push_back({
                {"puuid", p.puuid},
                {"kills", kills[i]},
                {"damage", damage},
                {"score", score},
                {"economy",
                 {{"loadoutValue", l.value},
                  {"weapon", l.weapon->id},
                  {"armor", armor_id(l.armor)},
                  {"remaining", p.credits},
                  {"spent", l.spent}}},
                {"ability",
                 {{"grenadeEffects", nullptr},
                  {"ability1Effects", nullptr},
                  {"ability2Effects", nullptr},
                  {"ultimateEffects", nullptr}}},
            });
            // Round income: a win pays more, kills a little.
            p.credits =
                std::min(9000, p.credits + (p.team == winner ? 3000 : 1900) + 200 * static_cast<int>(kills[i].size()));
        }
        const std::string planter_team = other_team(winner);
        // Both arms of a conditional need one type, which is why null is written as json(nullptr)
        // next to a JSON value.
        rounds.push_back({
            {"roundNum", round},
            {"roundResult", eliminated ? "Eliminated"
                            : planted  ? "Bomb detonated"
                                       : "Round timer expired"},
            {"roundCeremony", "CeremonyDefault"},
            {"winningTeam", winner},
            {"bombPlanter", planted ? json(players[rng.index(10)].puuid) : json(nullptr)},
            {"bombDefuser", nullptr},
            {"plantRoundTime", planted ? rng.range(30000, 90000) : 0},
            {"plantPlayerLocations", planted ? player_locations(players, alive, rng) : json(nullptr)},
            {"plantLocation", planted ? location(rng) : json{{"x", 0}, {"y", 0}}},
            {"plantSite", planted ? (rng.chance(0.5) ? "A" : "B") : ""},
            {"defuseRoundTime", 0},
            {"defusePlayerLocations", nullptr},
            {"defuseLocation", {{"x", 0}, {"y", 0}}},
            {"playerStats", stats},
            {"roundResultCode", eliminated ? "Elimination"
                                : planted  ? "Detonate"
                                           : ""},
        });
        // Adds the time of the last duel and a further 30 to 45 seconds. It has to come after the
        // kills were recorded, as their game time is based on the start of this round.
        game_ms += t + rng.range(30000, 45000);
    }
    const std::int64_t played = static_cast<std::int64_t>(rounds.size());

    json players_json = json::array();
    // Runs after the last round, when the totals are final. The analysed player stays first, and
    // everyone gets the full game time as playtime.
    for (const Player& p : players) {
        players_json.push_back({
            {"puuid", p.puuid},
            {"gameName", p.game_name},
            {"tagLine", p.tag},
            {"teamId", p.team},
            {"partyId", make_uuid(rng)},
            {"characterId", p.agent->id},
            {"stats",
             {{"score", p.score},
              {"roundsPlayed", played},
              {"kills", p.kills},
              {"deaths", p.deaths},
              {"assists", p.assists},
              {"playtimeMillis", game_ms},
              {"abilityCasts",
               {{"grenadeCasts", p.casts[0]},
                {"ability1Casts", p.casts[1]},
                {"ability2Casts", p.casts[2]},
                {"ultimateCasts", p.casts[3]}}}}},
            {"competitiveTier", rng.range(3, 24)},
            {"playerCard", make_uuid(rng)},
            {"playerTitle", make_uuid(rng)},
        });
    }
    // A draw such as 13:13 leaves "won" false for both teams.
    const auto team = [&](const char* id, int won_rounds, int lost_rounds) {
        return json{{"teamId", id},
                    {"won", won_rounds > lost_rounds},
                    {"roundsPlayed", played},
                    {"roundsWon", won_rounds},
                    {"numPoints", won_rounds}};
    };
    // mapId holds the game path, the same text that maps.json lists as mapUrl, so a reader can
    // look up the map's name with it.
    return {
        {"matchInfo",
         {{"matchId", match_id},
          {"mapId", map.extra},
          {"gameLengthMillis", game_ms},
          {"gameStartMillis", start_ms},
          {"provisioningFlowId", "Matchmaking"},
          {"isCompleted", true},
          {"customGameName", ""},
          {"queueId", queue},
          {"gameMode", "/Game/GameModes/Bomb/BombGameMode.BombGameMode_C"},
          {"isRanked", queue == "competitive"},
          {"seasonId", "52ca6698-41c1-e7de-4008-8994d2221209"}}},
        {"players", players_json},
        {"coaches", json::array()},
        {"teams", json::array({team("Blue", wins_blue, wins_red), team("Red", wins_red, wins_blue)})},
        {"roundResults", rounds},
    };
}

// Entries that are not maps get the agents' flag isPlayableCharacter; main() removes it again for
// weapons.
json content_list(const std::vector<Named>& items, bool maps) {
    json data = json::array();
    for (const Named& n : items) {
        json entry = {{"uuid", n.id}, {"displayName", n.name}};
        if (maps) entry["mapUrl"] = n.extra;
        else entry["isPlayableCharacter"] = true;
        data.push_back(entry);
    }
    return {{"status", 200}, {"data", data}};
}

// The game services' names for the same members, at any depth.
void to_services_dialect(json& v) {
    static const std::vector<std::pair<std::string, std::string>> renames = {
        {"puuid", "subject"},
        {"timeSinceRoundStartMillis", "roundTime"},
        {"timeSinceGameStartMillis", "gameTime"},
        {"queueId", "queueID"},
        {"provisioningFlowId", "provisioningFlowID"}};
    // Numbers, strings and null match neither branch, which ends the recursion.
    if (v.is_array()) {
        for (json& e : v) to_services_dialect(e);
    } else if (v.is_object()) {
        for (const auto& [from, to] : renames) {
            if (auto it = v.find(from); it != v.end()) {
                // The value is moved out first because erase() destroys the member that the
                // iterator points to.
                json moved = std::move(*it);
                v.erase(from);
                v[to] = std::move(moved);
            }
        }
        // Starts only after the renaming, because adding or erasing members would disturb the
        // iteration; moved values are visited under their new names.
        for (auto& [key, member] : v.items()) to_services_dialect(member);
    }
}

bool write_file(const fs::path& path, const json& j) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << j.dump();
    // Closing flushes the buffer, so a full disk is noticed by the check below and not lost in the
    // destructor.
    out.close();
    if (!out) {
        std::cerr << "gen_matches: cannot write " << path << "\n";
        return false;
    }
    return true;
}

// Returns the exit status 2, so that main() can report and leave in one statement.
int usage(const char* why) {
    std::cerr << "gen_matches: " << why << "\n"
              << "usage: gen_matches --out DIR [--count N] [--seed S] [--name NAME] [--tag TAG] [--puuid ID]\n"
                 "                   [--newest-ms MS] [--rounds R] [--dialect api|services]\n";
    return 2;
}

// Accepts a non-negative number only if it fills the whole text: "12x" is refused because two of
// three characters were used. Text without a number, or one too large for long long, makes
// std::stoll throw, which also counts as false. On failure out keeps its value.
template <class T>
bool parse_number(std::string_view text, T& out) {
    try {
        std::size_t used = 0;
        const long long v = std::stoll(std::string(text), &used);
        if (used != text.size() || v < 0) return false;
        out = static_cast<T>(v);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    bool have_out = false;
    // Options come in pairs, so the loop consumes a name and a value each time, and a name at the
    // very end is an error.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage("missing value after an option");
        const std::string_view value = argv[++i];
        if (arg == "--out") {
            opt.out = std::string(value);
            have_out = true;
        } else if (arg == "--count") {
            if (!parse_number(value, opt.count) || opt.count < 1 || opt.count > 500)
                return usage("--count must be 1 to 500");
        } else if (arg == "--seed") {
            if (!parse_number(value, opt.seed)) return usage("--seed must be an unsigned integer");
        } else if (arg == "--name") {
            opt.name = std::string(value);
        } else if (arg == "--tag") {
            opt.tag = std::string(value);
        } else if (arg == "--puuid") {
            opt.puuid = std::string(value);
        } else if (arg == "--newest-ms") {
            if (!parse_number(value, opt.newest_ms)) return usage("--newest-ms must be a non-negative integer");
        } else if (arg == "--dialect") {
            if (value != "api" && value != "services") return usage("--dialect must be api or services");
            opt.services_dialect = value == "services";
        } else if (arg == "--rounds") {
            // Read into a local first, so opt.rounds is set only by a value in range.
            int r = 0;
            if (!parse_number(value, r) || r < 13 || r > 26) return usage("--rounds must be 13 to 26");
            opt.rounds = r;
        } else {
            return usage("unknown option");
        }
    }
    if (!have_out) return usage("--out is required");
    if (opt.name.empty() || opt.tag.empty()) return usage("--name and --tag must not be empty");

    // Multiplying by an odd number modulo 2 to the power of 64 maps different seeds to different
    // states, so neighbouring seeds do not start from neighbouring states.
    Rng rng(opt.seed * 0x2545F4914F6CDD1Dull + 0x9E3779B97F4A7C15ull);
    if (opt.puuid.empty()) {
        // The id has a generator of its own, so passing --puuid does not shift the draws of the
        // matches; they stay the same apart from the id.
        Rng id_rng(hash_text(opt.name + "#" + opt.tag, opt.seed));
        opt.puuid = make_puuid(id_rng);
    }
    const Content content = make_content();

    std::error_code ec;
    fs::create_directories(opt.out / "matches", ec);
    fs::create_directories(opt.out / "content", ec);
    if (ec) {
        std::cerr << "gen_matches: cannot create " << opt.out << ": " << ec.message() << "\n";
        return 1;
    }

    json history = json::array();
    std::int64_t start = opt.newest_ms;
    std::uintmax_t bytes = 0;
    // Matches are drawn one after another from the same generator, so a larger --count repeats the
    // matches of a smaller one and adds older ones at the end.
    for (int i = 0; i < opt.count; ++i) {
        std::string id, queue;
        json match = make_match(opt, content, start, rng, id, queue);
        // Only the match files change their names. The match list below is built from id, queue
        // and start, and keeps the API spelling in both dialects.
        if (opt.services_dialect) to_services_dialect(match);
        const fs::path file = opt.out / "matches" / (id + ".json");
        // Files written so far stay in place, but no match list is written for them in this run.
        if (!write_file(file, match)) return 1;
        bytes += fs::file_size(file, ec);
        history.push_back({{"matchId", id}, {"gameStartTimeMillis", start}, {"queueId", queue}});
        // The next match starts 40 to 180 minutes earlier, which gives the newest-first order of
        // the list.
        start -= rng.range(40, 180) * 60000;
    }
    json agents = content_list(content.agents, false);
    json maps = content_list(content.maps, true);
    std::vector<Named> weapons;
    // Cost and headshot rate only steer the generator and are not written out.
    for (const Weapon& w : content.weapons) weapons.push_back({w.id, w.name, ""});
    json weapons_json = content_list(weapons, false);
    for (json& w : weapons_json["data"]) w.erase("isPlayableCharacter");

    if (!write_file(opt.out / "account.json", {{"puuid", opt.puuid}, {"gameName", opt.name}, {"tagLine", opt.tag}}) ||
        !write_file(opt.out / "matchlist.json", {{"puuid", opt.puuid}, {"history", history}}) ||
        !write_file(opt.out / "content" / "agents.json", agents) ||
        !write_file(opt.out / "content" / "maps.json", maps) ||
        !write_file(opt.out / "content" / "weapons.json", weapons_json))
        return 1;
    // Counts the match files only, in whole units of 1024 bytes.
    std::cout << "gen_matches: " << opt.count << " matches (" << bytes / 1024 << " KB) for " << opt.name << "#"
              << opt.tag << " (" << opt.puuid << ") in " << opt.out.string() << "\n";
    return 0;
}
