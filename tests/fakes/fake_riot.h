#pragma once
// A loopback fake of Riot's web API and of the public game content API, on one HTTPS server.
//
// Riot's regional hosts are "<routing value>.<domain host>"; with the domain host "localhost"
// every one of them resolves to the loopback address, so a client given the domain
// "localhost:<port>" reaches the fake without any name service. The certificate names each
// routing host, the wildcard below the domain host and the content host.
//
// Riot web API: GET /riot/account/v1/accounts/by-riot-id/{name}/{tag} (cluster hosts only),
// /val/match/v1/matchlists/by-puuid/{puuid} and /val/match/v1/matches/{id} (region hosts only),
// each with "X-Riot-Token" (missing: 401, wrong: 403). Failures carry Riot's error body
// {"status": {"message", "status_code"}}.
// Content API: GET /v1/agents, /v1/maps, /v1/weapons, /v1/version.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_https.h"

namespace fakes {

// The hosts of account lookups, then those of match requests.
inline const std::vector<std::string> kRiotClusters = {"americas", "europe", "asia"};
inline const std::vector<std::string> kRiotRegions = {"na", "latam", "br", "eu", "ap", "kr"};

struct FakeAccount {
    std::string name;
    std::string tag;
    std::string puuid;
};

struct FakeReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
};

class FakeRiot {
public:
    // Makes a fresh CA and server certificate in `pki_dir`. `content_host` is the host name of
    // the content API that the certificate also names (the content base always works through
    // "localhost" as well).
    explicit FakeRiot(const std::filesystem::path& pki_dir, std::string domain_host = "localhost",
                      std::string content_host = "localhost");
    // Uses certificates made earlier (their names should include riot_cert_names(...)).
    explicit FakeRiot(const TestPki& pki);

    void start(int port = 0);
    void stop();
    int port() const { return http_->port(); }
    const TestPki& pki() const { return pki_; }
    // The Riot web API domain to hand to the client: "localhost:<port>".
    std::string domain() const;
    // The content API base URL: "https://localhost:<port>".
    std::string content_base() const;

    // The only key accepted; empty accepts any non-empty key.
    void set_key(std::string key);
    void add_account(FakeAccount account);
    // A match document in Riot web API format, served byte for byte as given. It is listed in
    // the match list of each of its players, newest "gameStartMillis" first. False when the
    // text is not a JSON object with a text "matchInfo"."matchId".
    bool add_match_text(std::string text);
    // A content list ("agents", "maps", "weapons") or "version": the whole reply body.
    void set_content(const std::string& name, nlohmann::json reply);
    // A fixed reply for one request target (path and query exactly as sent), before any route.
    void set_reply(const std::string& target, FakeReply reply);
    // Requests of that target ("*": every request) get no reply until the fake stops.
    void hold(const std::string& target);

    std::vector<RecordedRequest> requests() const { return http_->requests(); }
    void clear_requests() { http_->clear_requests(); }
    FakeHttpsServer& http() { return *http_; }

private:
    struct Match {
        std::string id;
        double start = 0;
        std::vector<std::string> players;
        std::string text;
    };
    void handle(const httplib::Request& req, httplib::Response& res);
    bool riot_route(const httplib::Request& req, const std::string& label, httplib::Response& res);

    TestPki pki_;
    mutable std::mutex mu_;
    std::string key_;
    std::vector<FakeAccount> accounts_;
    std::vector<Match> matches_;
    std::map<std::string, nlohmann::json> content_;
    std::map<std::string, FakeReply> replies_;
    std::vector<std::string> held_;
    // Last, so it is destroyed first: its server threads run handle(), which reads everything
    // above, until the server has stopped.
    std::unique_ptr<FakeHttpsServer> http_;
};

// The names a certificate for a fake under `domain_host` must carry.
std::vector<std::string> riot_cert_names(const std::string& domain_host, const std::string& content_host);

// Riot's error body {"status": {"message": message, "status_code": status}}.
std::string riot_error_body(int status, const std::string& message);

// Decodes %XX escapes (invalid escapes are kept as they are).
std::string percent_decode(const std::string& text);

}  // namespace fakes
