// The roster of the match in progress against the Riot Client and game-service fakes.
#include <gtest/gtest.h>

#include "analysis/valclient/live_match.h"
#include "live_test_support.h"

namespace {

using core::Json;

class LiveMatch : public livetest::LiveWorld {
protected:
    void SetUp() override {
        LiveWorld::SetUp();
        // The keys are lower-case; the tests also send upper-case ids, which must find the same
        // agents.
        tables.agents = {{"add6443a-41bd-e414-f6ad-e58d267f4e95", "Jett"},
                         {"5f8d3a7f-467b-97f3-062c-13acf203c006", "Breach"}};
    }

    // coach is a Json, not a bool, so that a test can send a value of the wrong type, such as the
    // text "true".
    Json player(const std::string& subject, const std::string& team, const std::string& agent, bool incognito = false,
                Json coach = false) {
        return {{"Subject", subject},
                {"TeamID", team},
                {"CharacterID", agent},
                {"PlayerIdentity", {{"Subject", subject}, {"Incognito", incognito}, {"AccountLevel", 42}}},
                {"IsCoach", coach}};
    }

    Json match(Json players) {
        return {{"MatchID", "3f1c9a2e-0b6d-4c8e-9f7a-1d2e3c4b5a69"},
                {"MapID", "/Game/Maps/Bonsai/Bonsai"},
                {"Players", std::move(players)}};
    }

    Json roster() { return analysis::fetch_live_match("EU", tables, settings); }

    analysis::ContentTables tables;
    const std::string ally = "a11a0000-0000-4000-8000-000000000001";
    const std::string enemy = "e0e00000-0000-4000-8000-000000000002";
    const std::string ghost = "60570000-0000-4000-8000-000000000003";
    const std::string coach = "c0ac0000-0000-4000-8000-000000000004";
};

TEST_F(LiveMatch, BothTeamsWithCoachIncognitoAndUnknownAgent) {
    // Five players go in and four come out: the coach is dropped, and the rest are split by the
    // own player's team, Blue. Within a side the order of this list is kept, and the indexes below
    // depend on it.
    services->set_live_match(match(Json::array({
        player(coach, "Blue", "5F8D3A7F-467B-97F3-062C-13ACF203C006", false, true),
        player(client->puuid(), "Blue", "ADD6443A-41BD-E414-F6AD-E58D267F4E95"),
        player(enemy, "Red", "5f8d3a7f-467b-97f3-062c-13acf203c006"),
        player(ghost, "Red", "00000000-aaaa-bbbb-cccc-000000000000", true),
        player(ally, "Blue", "add6443a-41bd-e414-f6ad-e58d267f4e95", false, "true"),  // only JSON true is a coach
    })));
    services->set_name(client->puuid(), "Me", "EUW");
    services->set_name(enemy, "Rival", "1234");
    services->set_name(ghost, "Hidden", "9999");  // served, but never shown
    services->set_name(ally, "Friend", "42");

    const Json r = roster();
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_EQ(r["matchId"], "3f1c9a2e-0b6d-4c8e-9f7a-1d2e3c4b5a69");
    EXPECT_EQ(r["map"], "Split");
    ASSERT_EQ(r["allies"].size(), 2u);
    ASSERT_EQ(r["enemies"].size(), 2u);
    // The agent id was sent in upper case and comes back in lower case.
    EXPECT_EQ(r["allies"][0], (Json{{"subject", client->puuid()},
                                    {"isMe", true},
                                    {"isAlly", true},
                                    {"teamId", "Blue"},
                                    {"agent", "Jett"},
                                    {"agentId", "add6443a-41bd-e414-f6ad-e58d267f4e95"},
                                    {"incognito", false},
                                    {"name", "Me"},
                                    {"tag", "EUW"},
                                    {"level", 42}}));
    EXPECT_EQ(r["allies"][1]["name"], "Friend");
    EXPECT_EQ(r["enemies"][0]["agent"], "Breach");
    // An incognito player keeps a place in the roster with a blank name and tag. The agent id
    // isn't in the tables, so the agent is "?" while the id itself is passed on.
    const Json& hidden = r["enemies"][1];
    EXPECT_EQ(hidden["incognito"], true);
    EXPECT_EQ(hidden["name"], "");
    EXPECT_EQ(hidden["tag"], "");
    EXPECT_EQ(hidden["agent"], "?");
    EXPECT_EQ(hidden["agentId"], "00000000-aaaa-bbbb-cccc-000000000000");

    // Three service requests on the region's hosts; the names asked for leave the coach out.
    std::vector<std::string> seen;
    for (const auto& q : services->requests()) {
        seen.push_back(q.method + " " + q.host.substr(0, q.host.find('.')) + " " + q.path);
        if (q.method == "PUT") {
            EXPECT_EQ(q.header("Content-Type"), "application/json");
        }
        EXPECT_EQ(q.header("X-Riot-ClientVersion"), livetest::kVersion);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"GET glz-eu-1 /core-game/v1/players/" + client->puuid(),
                                              "GET glz-eu-1 /core-game/v1/matches/3f1c9a2e-0b6d-4c8e-9f7a-1d2e3c4b5a69",
                                              "PUT pd /name-service/v2/players"}));
    // One request asks for the names of four players, in match order. The incognito id is among
    // them, so the blank name comes from the roster code and not from a name that was never asked
    // for.
    EXPECT_EQ(services->name_requests(), (std::vector<std::string>{Json{client->puuid(), enemy, ghost, ally}.dump()}));
}

TEST_F(LiveMatch, AFailingNameServiceLeavesTheNamesEmpty) {
    services->set_live_match(match(Json::array({player(client->puuid(), "Blue", "x"), player(enemy, "Red", "y")})));
    // A failed name request costs only the names: the roster still comes, and the level stays 42
    // because it is read from the match.
    services->set_reply("/name-service/v2/players", {500, R"([{"Subject": "x", "GameName": "n"}])"});
    const Json r = roster();
    ASSERT_TRUE(r.is_object());
    for (const Json* side : {&r["allies"], &r["enemies"]}) {
        ASSERT_EQ(side->size(), 1u);
        EXPECT_EQ((*side)[0]["name"], "");
        EXPECT_EQ((*side)[0]["tag"], "");
        EXPECT_EQ((*side)[0]["level"], 42);
    }
}

TEST_F(LiveMatch, WithoutTheOwnPlayerTeamsWithAnIdAreEnemies) {
    // The second player has only a Subject, with no team and no identity, and the own player is
    // not listed at all.
    services->set_live_match(match(Json::array({player(ally, "Blue", "x"), Json{{"Subject", enemy}}})));
    services->set_reply("/core-game/v1/players/" + client->puuid(),
                        {200, R"({"MatchID": "3f1c9a2e-0b6d-4c8e-9f7a-1d2e3c4b5a69"})"});
    const Json r = roster();
    ASSERT_EQ(r["allies"].size(), 1u);
    // With no own player there is no own team to compare with. The player without a TeamID lands
    // among the allies and the one on Blue among the enemies, the reverse of what the two
    // constants are called.
    EXPECT_EQ(r["allies"][0]["subject"], enemy);
    // A missing level is null, not 0.
    EXPECT_EQ(r["allies"][0]["level"], nullptr);
    ASSERT_EQ(r["enemies"].size(), 1u);
    EXPECT_EQ(r["enemies"][0]["subject"], ally);
}

TEST_F(LiveMatch, TheMatchIdIsTheOneOfThePlayersCurrentMatch) {
    services->set_reply("/core-game/v1/players/" + client->puuid(), {200, R"({"MatchID": "m-1"})"});
    const Json players = Json::array({player(client->puuid(), "Blue", "x")});
    // The match reply names another id first and then none; in both rounds the id from the
    // own-match reply, m-1, must win.
    for (const Json& reply : {Json{{"MatchID", "m-2"}, {"Players", players}}, Json{{"Players", players}}}) {
        SCOPED_TRACE(reply.dump());
        services->set_reply("/core-game/v1/matches/m-1", {200, reply.dump()});
        const Json r = roster();
        ASSERT_TRUE(r.is_object()) << r;
        EXPECT_EQ(r["matchId"], "m-1");
    }
}

TEST_F(LiveMatch, NullWhenAnyStepFails) {
    // Outside a match the own-match request answers 404.
    EXPECT_EQ(roster(), nullptr);
    // A wrong region's host refuses.
    services->set_live_match(match(Json::array({player(client->puuid(), "Blue", "x")})));
    EXPECT_EQ(analysis::fetch_live_match("kr", tables, settings), nullptr);
    // A match id that would change the request path is never sent.
    services->clear_requests();
    services->set_reply("/core-game/v1/players/" + client->puuid(), {200, R"({"MatchID": "../../name-service"})"});
    EXPECT_EQ(roster(), nullptr);
    // Only the own-match request went out. The list was cleared above, so the count covers this
    // one call.
    EXPECT_EQ(services->requests().size(), 1u);
    // "Players" that is no array; then a signed-out client, then none at all.
    services->set_reply("/core-game/v1/players/" + client->puuid(), {200, R"({"MatchID": "m-1"})"});
    // The id is valid again, so the fetch gets as far as the match reply, where an object stands
    // in place of the array.
    services->set_reply("/core-game/v1/matches/m-1", {200, R"({"MatchID": "m-1", "Players": {}})"});
    EXPECT_EQ(roster(), nullptr);
    client->set_signed_out(true);
    EXPECT_EQ(roster(), nullptr);
    client->stop();
    // Drops the requests of the earlier steps, so the empty list below shows that without a Riot
    // Client no service is asked.
    services->clear_requests();
    EXPECT_EQ(roster(), nullptr);
    EXPECT_TRUE(services->requests().empty());
}

}  // namespace
