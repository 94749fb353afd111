// The Riot Client's local interface, the client version and one service GET, against the fakes.
#include <gtest/gtest.h>

#include <fstream>

#include "analysis/valclient/live_status.h"
#include "analysis/valclient/local_client.h"
#include "live_test_support.h"

namespace {

using core::Json;
using livetest::LiveWorld;

using LocalClient = LiveWorld;

// The fixture has already started the fake, so its lockfile lies under the temporary data folder.
// The first half checks that the port and password read back are the fake's own, with the port as
// text, not a number.
TEST_F(LocalClient, ReadsTheLockfileOfTheLocalDataFolder) {
    const auto lock = analysis::read_lockfile();
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->port, std::to_string(client->port()));
    EXPECT_EQ(lock->password, client->password());
    EXPECT_EQ(analysis::lockfile_path(), client->lockfile());

    // No local data folder at all: no lockfile, never one found relative to the working folder.
    ::setenv("XDG_DATA_HOME", "relative", 1);
    // getenv gives a pointer into the environment, which unsetenv may invalidate, so the value is
    // copied into a string before HOME is removed.
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    ::unsetenv("HOME");
    // With a relative XDG_DATA_HOME and no HOME there is no absolute folder left to build a path
    // from, so both the path and the lockfile come back empty.
    EXPECT_FALSE(analysis::lockfile_path());
    EXPECT_FALSE(analysis::read_lockfile());
    // HOME belongs to the whole process, so later tests need it back. XDG_DATA_HOME needs no such
    // line, because the fixture's ScopedDataHome restores it.
    if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(LocalClient, SendsOneAuthorizationAndNoUserAgent) {
    const auto e = analysis::fetch_entitlements(*analysis::read_lockfile());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->access_token, client->access_token());
    EXPECT_EQ(e->token, client->entitlements_token());
    EXPECT_EQ(e->subject, client->puuid());
    const auto requests = client->requests();
    // Exactly one request proves that the tokens come from a single call with no probe before it.
    // As a fatal check it also guards the indexing below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/entitlements/v1/token");
    EXPECT_EQ(requests[0].headers.count("Authorization"), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), client->authorization());
    EXPECT_FALSE(requests[0].has_header("User-Agent"));
}

// A refused request still yields a JSON body, so local_get succeeds here and it is
// fetch_entitlements that has to turn the reply down.
TEST_F(LocalClient, AWrongPasswordGivesTheErrorBodyAndNoEntitlements) {
    analysis::LockfileInfo wrong = *analysis::read_lockfile();
    wrong.password += "x";
    const auto body = analysis::local_get(wrong, "/entitlements/v1/token");
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["httpStatus"], 401);
    EXPECT_FALSE(analysis::fetch_entitlements(wrong));

    // A correct password is not enough either: with nobody signed in there are no entitlements to
    // return.
    client->set_signed_out(true);
    EXPECT_FALSE(analysis::fetch_entitlements(*analysis::read_lockfile()));
    // All three fields must be there as text. The first object lacks the subject and the second
    // has a number for the token, and either one voids the whole result.
    EXPECT_FALSE(analysis::entitlements_from_json({{"accessToken", "a"}, {"token", "t"}}));
    EXPECT_FALSE(analysis::entitlements_from_json({{"accessToken", "a"}, {"token", 1}, {"subject", "s"}}));
}

TEST_F(LocalClient, AHeldRequestAndAStaleLockfileEndWithNothing) {
    const auto lock = *analysis::read_lockfile();
    client->hold("/entitlements/v1/token");
    EXPECT_FALSE(analysis::fetch_entitlements(lock));  // after the 2.5 s limit
    // Stopping the fake but leaving its lockfile imitates a client that ended without cleaning up:
    // the file still parses, but nothing listens on its port.
    client->stop(/*leave_lockfile=*/true);
    // This has to be fatal, since the next line dereferences the lockfile that is read.
    ASSERT_TRUE(std::filesystem::exists(client->lockfile()));
    EXPECT_FALSE(analysis::local_get(*analysis::read_lockfile(), "/chat/v1/session"));
    EXPECT_EQ(analysis::read_presence(), (Json{{"running", false}}));
}

// URL and authorization are the same for both clients, so the outcome depends on the client alone.
// The local call goes first to show that the fake is up and would answer.
TEST_F(LocalClient, TheServicesClientRefusesTheCertificateTheLocalClientAccepts) {
    const auto lock = *analysis::read_lockfile();
    const core::HttpHeaders auth = {{"Authorization", analysis::local_authorization(lock)}};
    const std::string url = analysis::local_url(lock, "/chat/v1/session");
    EXPECT_TRUE(analysis::local_get(lock, "/chat/v1/session"));
    EXPECT_FALSE(analysis::remote_get(analysis::remote_http_client(), auth, url));
    // remote_get also returns nothing for an error status or an empty body, so the raw result is
    // checked as well.
    const core::HttpResult r = analysis::remote_http_client().get(url, auth);
    EXPECT_FALSE(r.ok());
}

TEST_F(LocalClient, ReadsTheOwnPresenceBesideOthers) {
    client->set_own_private({{"sessionLoopState", "INGAME"},
                             {"matchMap", "/Game/Maps/Bonsai/Bonsai"},
                             {"partyOwnerMatchScoreAllyTeam", 7},
                             {"partyOwnerMatchScoreEnemyTeam", 0}});
    // Two decoys: the player's own id under "keystone", and a "valorant" entry under a random id.
    // Matching on the id alone or on "valorant" alone could pick the wrong one, and the second
    // would turn the state into MENUS.
    client->set_other_presences(
        Json::array({fakes::presence_entry(client->puuid(), "keystone", Json::object()),
                     fakes::presence_entry(fakes::random_uuid(), "valorant", Json{{"sessionLoopState", "MENUS"}})}));
    // The map path is turned into its display name, the queue missing from the private data
    // becomes an empty string, and a score of 0 stays 0.
    EXPECT_EQ(analysis::read_presence(), (Json{{"running", true},
                                               {"state", "INGAME"},
                                               {"inGame", true},
                                               {"map", "Split"},
                                               {"queue", ""},
                                               {"scoreAlly", 7},
                                               {"scoreEnemy", 0},
                                               {"name", client->game_name()},
                                               {"puuid", client->puuid()}}));
    std::vector<std::string> paths;
    for (const auto& r : client->requests()) paths.push_back(r.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"/chat/v1/session", "/chat/v4/presences"}));

    client->set_signed_out(true);
    // The extra "riotClient" key tells a client that answers with nobody signed in from one that
    // does not answer at all, as after the stop below.
    EXPECT_EQ(analysis::read_presence(), (Json{{"running", false}, {"riotClient", true}}));
    client->stop();
    EXPECT_EQ(analysis::read_presence(), (Json{{"running", false}}));
}

TEST_F(LocalClient, ClientVersionAndServiceReplies) {
    EXPECT_EQ(analysis::fetch_client_version(settings.content_base), std::optional<std::string>(livetest::kVersion));
    // A version that is a number is refused, not converted to text.
    content->set_content("version", {{"data", {{"riotClientVersion", 9}}}});
    EXPECT_FALSE(analysis::fetch_client_version(settings.content_base));
    // The version is taken from the body whatever the status, so a 500 with a usable body still
    // counts. remote_get is stricter: below, it refuses a 404 although its body is valid JSON.
    content->set_reply("/v1/version", {500, R"({"data": {"riotClientVersion": "v-500"}})"});
    EXPECT_EQ(analysis::fetch_client_version(settings.content_base), std::optional<std::string>("v-500"));

    const auto client_req = content->requests();
    ASSERT_FALSE(client_req.empty());
    EXPECT_FALSE(client_req.back().has_header("User-Agent"));

    const std::string origin = analysis::player_data_origin(settings.origins, "eu");
    services->set_reply("/json-404", {404, R"({"httpStatus": 404})"});
    services->set_reply("/empty-200", {200, ""});
    services->set_reply("/ok", {200, R"({"fine": true})"});
    const auto c = analysis::remote_http_client();
    EXPECT_FALSE(analysis::remote_get(c, {}, origin + "/json-404"));
    EXPECT_FALSE(analysis::remote_get(c, {}, origin + "/empty-200"));
    EXPECT_EQ(analysis::remote_get(c, {}, origin + "/ok"), std::optional<Json>(Json{{"fine", true}}));
}

}  // namespace
