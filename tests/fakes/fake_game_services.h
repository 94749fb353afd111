#pragma once
// A loopback fake of Riot's game services, for the session of a FakeRiotClient. One HTTPS server
// answers every host; it routes by the Host header: "pd.<shard>.<domain>" (match history, match
// details, the name service) and "glz-<region>-1.<shard>.<domain>" (the match in progress). A
// host of another shard or region than the account's gets the wrong-host status, as a wrong
// region setting does against the real services. Every request must carry the client fake's
// access token ("Authorization: Bearer") and entitlements token, the platform header, and the
// expected client version header (or none when no version is expected); else 400.
//
// pd: GET /match-history/v1/history/{subject}?startIndex=&endIndex=, GET
// /match-details/v1/matches/{id} (the services' dialect, served byte for byte), PUT
// /name-service/v2/players (names every subject asked for, incognito ones too).
// glz: GET /core-game/v1/players/{subject} (404 outside a match), GET /core-game/v1/matches/{id}.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_https.h"
#include "tests/fakes/fake_riot.h"
#include "tests/fakes/fake_riot_client.h"

namespace fakes {

// (region, shard) of every game-loop host.
inline const std::vector<std::pair<std::string, std::string>> kGameRegions = {
    {"na", "na"}, {"latam", "na"}, {"br", "na"}, {"eu", "eu"}, {"ap", "ap"}, {"kr", "kr"}};

// Every pd and glz host name under `domain` ("a.pvp.net" in production).
std::vector<std::string> game_service_cert_names(const std::string& domain);

// The decoded value of the "X-Riot-ClientPlatform" header the services expect.
extern const char* const kPlatformDescriptor;

class FakeGameServices {
public:
    // `pki` is the test CA's certificate (naming game_service_cert_names(domain)); `client` issues
    // the tokens; `region` is the account's.
    FakeGameServices(const TestPki& pki, const FakeRiotClient& client, std::string region = "na",
                     std::string domain = "localhost");

    void start(int port = 0);
    void stop();
    int port() const { return http_->port(); }

    // "https://pd.{shard}.<domain>:<port>" and "https://glz-<region>-1.<shard>.<domain>:<port>".
    std::string player_data_template() const;
    std::string game_loop_origin(const std::string& region) const;

    // The version "X-Riot-ClientVersion" must carry; nullopt: the header must be absent.
    void set_client_version(std::optional<std::string> version);
    void set_wrong_host_status(int status);
    // A match document of the services (players with "subject"); listed in the history of each
    // of its players, newest "gameStartMillis" first. False when it has no text matchInfo.matchId.
    bool add_match_text(std::string text);
    // The match in progress ({"MatchID", "MapID", "Players": [...]}); null: no match.
    void set_live_match(nlohmann::json match);
    void set_name(const std::string& subject, const std::string& game_name, const std::string& tag_line);
    // A fixed reply for one path (of any host and method), before any route.
    void set_reply(const std::string& path, FakeReply reply);
    void hold(const std::string& path);
    // Answers that path 200 with its headers and the first bytes of an empty history, then holds
    // the rest of the body until released (http().release_held()).
    void hold_body(const std::string& path);

    std::vector<RecordedRequest> requests() const { return http_->requests(); }
    // The bodies the name service received (requests() is recorded before a body is read).
    std::vector<std::string> name_requests() const;
    FakeHttpsServer& http() { return *http_; }
    void clear_requests() { http_->clear_requests(); }

private:
    struct Match {
        std::string id;
        double start = 0;
        std::vector<std::string> players;
        std::string text;
    };
    void handle(const httplib::Request& req, httplib::Response& res);
    void player_data(const httplib::Request& req, httplib::Response& res);
    void game_loop(const httplib::Request& req, httplib::Response& res);

    std::unique_ptr<FakeHttpsServer> http_;
    const FakeRiotClient& client_;
    std::string region_, shard_, domain_;
    mutable std::mutex mu_;
    std::optional<std::string> version_;
    int wrong_host_status_ = 400;
    std::vector<Match> matches_;
    nlohmann::json live_match_;
    std::map<std::string, std::pair<std::string, std::string>> names_;
    std::map<std::string, FakeReply> replies_;
    std::vector<std::string> held_;
    std::vector<std::string> held_bodies_;
    std::vector<std::string> name_bodies_;
};

}  // namespace fakes
