#pragma once
// A loopback fake of the Riot Client's local interface: HTTPS on an ephemeral 127.0.0.1 port with
// a self-signed certificate made at start (a client that checks certificates fails, as against
// the real one), and a lockfile "Riot Client:<pid>:<port>:<password>:https" with a random
// password under a throw-away local data folder (removed at stop unless left stale).
//
// Only "Authorization: Basic base64(riot:<password>)" is accepted (else 401 with a JSON body).
// GET /entitlements/v1/token, /chat/v1/session, /chat/v4/presences; POST
// /product-launcher/v1/products/valorant/patchlines/live. Tokens and the player id are random.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_https.h"

namespace fakes {

// Standard base64 with padding.
std::string base64(const std::string& bytes);
// Hex text of `n` random bytes.
std::string random_hex(std::size_t n);
// A random id in UUID form.
std::string random_uuid();

// A presence entry of the chat interface; `private_json` null leaves "private" null.
nlohmann::json presence_entry(const std::string& puuid, const std::string& product, const nlohmann::json& private_json,
                              const std::string& game_name = "Fake Player");

class FakeRiotClient {
public:
    // `data_home` is the local data folder the lockfile goes into (a throw-away XDG_DATA_HOME);
    // `puuid` the signed-in player's id (empty: a random one).
    explicit FakeRiotClient(std::filesystem::path data_home, std::string game_name = "Fake Player",
                            std::string puuid = "");
    ~FakeRiotClient();

    // Replaces the random password; before start().
    void set_password(std::string password) { password_ = std::move(password); }
    void start();
    // Stops serving; the lockfile is removed unless `leave_lockfile` (a stale lockfile).
    void stop(bool leave_lockfile = false);
    int port() const { return http_->port(); }

    std::filesystem::path lockfile() const;
    const std::string& password() const { return password_; }
    const std::string& puuid() const { return puuid_; }
    const std::string& access_token() const { return access_token_; }
    const std::string& entitlements_token() const { return entitlements_token_; }
    const std::string& game_name() const { return game_name_; }
    // "Basic ..." as the client must send it.
    std::string authorization() const;

    // Signed out: entitlements answer 404 and the session has no "puuid".
    void set_signed_out(bool signed_out);
    // The own VALORANT presence's "private" (base64 of its compact text); null: "private" null.
    void set_own_private(nlohmann::json private_json);
    // Presences served before the own one (others' and other products').
    void set_other_presences(nlohmann::json entries);
    // Replaces the whole presences reply; null goes back to the built one.
    void set_presences_reply(nlohmann::json reply);
    void set_launch_status(int status);
    // Requests of that path ("*": every request) get no reply until the fake stops.
    void hold(const std::string& path);

    std::vector<RecordedRequest> requests() const { return http_->requests(); }
    FakeHttpsServer& http() { return *http_; }
    void clear_requests() { http_->clear_requests(); }

private:
    void handle(const httplib::Request& req, httplib::Response& res);

    std::filesystem::path data_home_;
    TestPki pki_;
    std::unique_ptr<FakeHttpsServer> http_;
    std::string password_, puuid_, access_token_, entitlements_token_, game_name_;
    mutable std::mutex mu_;
    bool signed_out_ = false;
    nlohmann::json own_private_;
    nlohmann::json others_ = nlohmann::json::array();
    std::optional<nlohmann::json> presences_reply_;
    int launch_status_ = 204;
    std::vector<std::string> held_;
};

}  // namespace fakes
