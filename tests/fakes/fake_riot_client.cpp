/*
 * Runs an HTTPS server that answers as the signed-in client would, from state a test can change
 * while it is serving. Construction makes the certificate and the credentials, start() binds a
 * port and then publishes port and password in the lockfile, and stop() undoes both. Requests
 * arrive on server threads in handle(), which checks for held paths, then the password, then picks
 * a route. The setters and handle() share the reply state under mu_; the password is outside that
 * lock, so it has to be settled before start().
 */
#include "tests/fakes/fake_riot_client.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace fakes {

using nlohmann::json;

std::string base64(const std::string& bytes) {
    // Every started group of 3 bytes becomes 4 characters, and EVP_EncodeBlock also writes a
    // closing NUL, hence the extra byte. For 5 bytes the buffer is 4 * (7 / 3) + 1 = 9; the call
    // returns 8, and the resize drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string random_hex(std::size_t n) {
    std::vector<unsigned char> bytes(n);
    if (RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) throw std::runtime_error("random bytes");
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first, so byte 0x3f gives "3f" and the text has 2 * n characters.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string random_uuid() {
    const std::string h = random_hex(16);
    // The 32 digits are cut 8-4-4-4-12; the last substr takes the 12 left from index 20.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

json presence_entry(const std::string& puuid, const std::string& product, const json& private_json,
                    const std::string& game_name) {
    // Both branches of "private" are wrapped in json so that the conditional has one type. An
    // object {"a":1} is dumped without spaces and goes out as "eyJhIjoxfQ==".
    return {{"product", product},
            {"puuid", puuid},
            {"game_name", game_name},
            {"game_tag", "0000"},
            {"state", "chat"},
            {"private", private_json.is_null() ? json(nullptr) : json(base64(private_json.dump()))}};
}

namespace {

void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

json error_body(int status, const std::string& code, const std::string& message) {
    return {
        {"errorCode", code}, {"httpStatus", status}, {"implementationDetails", json::object()}, {"message", message}};
}

}  // namespace

// pki_ is declared before http_ because the server is built from it.
FakeRiotClient::FakeRiotClient(std::filesystem::path data_home, std::string game_name, std::string puuid)
    : data_home_(std::move(data_home)),
      pki_(make_self_signed_pki(make_temp_dir("fake-riot-client-cert"))),
      http_(std::make_unique<FakeHttpsServer>(pki_)),
      password_(random_hex(16)),
      puuid_(puuid.empty() ? random_uuid() : std::move(puuid)),
      access_token_("eyA." + random_hex(24)),
      entitlements_token_("eyE." + random_hex(24)),
      game_name_(std::move(game_name)),
      own_private_({{"sessionLoopState", "MENUS"}, {"queueId", "competitive"}}) {
    // One handler takes all paths, so holds and the password check also cover unknown paths. It
    // captures this, so the object must stay at its address while serving.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    http_->server().Get(".*", handler);
    http_->server().Post(".*", handler);
    http_->server().Put(".*", handler);
}

// The server has to stop first: handle() uses mu_ and other members that are destroyed before
// http_. This stop() also removes a lockfile that an earlier stop(true) left, so a stale one lasts
// no longer than the object. The error_code overload keeps a failed removal from throwing out of
// the destructor.
FakeRiotClient::~FakeRiotClient() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(pki_.dir, ec);
}

std::filesystem::path FakeRiotClient::lockfile() const {
    return data_home_ / "Riot Games" / "Riot Client" / "Config" / "lockfile";
}

std::string FakeRiotClient::authorization() const { return "Basic " + base64("riot:" + password_); }

void FakeRiotClient::start() {
    // Port 0 lets the system choose, so port() is only useful for the lockfile after this call.
    http_->start(0);
    std::filesystem::create_directories(lockfile().parent_path());
    // Truncating replaces a stale lockfile from an earlier run.
    std::ofstream out(lockfile(), std::ios::trunc);
    out << "Riot Client:" << ::getpid() << ":" << port() << ":" << password_ << ":https";
}

void FakeRiotClient::stop(bool leave_lockfile) {
    http_->stop();
    if (!leave_lockfile) {
        std::error_code ec;
        // A lockfile that is already gone is no error here.
        std::filesystem::remove(lockfile(), ec);
    }
}

void FakeRiotClient::set_signed_out(bool signed_out) {
    std::lock_guard<std::mutex> lock(mu_);
    signed_out_ = signed_out;
}

void FakeRiotClient::set_own_private(json private_json) {
    std::lock_guard<std::mutex> lock(mu_);
    own_private_ = std::move(private_json);
}

void FakeRiotClient::set_other_presences(json entries) {
    std::lock_guard<std::mutex> lock(mu_);
    others_ = std::move(entries);
}

void FakeRiotClient::set_presences_reply(json reply) {
    std::lock_guard<std::mutex> lock(mu_);
    // A JSON null clears the optional instead of being stored, so handle() builds the list again.
    if (reply.is_null()) presences_reply_.reset();
    else presences_reply_ = std::move(reply);
}

void FakeRiotClient::set_launch_status(int status) {
    std::lock_guard<std::mutex> lock(mu_);
    launch_status_ = status;
}

void FakeRiotClient::hold(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    // Paths add up and are compared whole with the request path, without its query.
    held_.push_back(path);
}

void FakeRiotClient::handle(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mu_);
    if (std::find(held_.begin(), held_.end(), "*") != held_.end() ||
        std::find(held_.begin(), held_.end(), req.path) != held_.end()) {
        // The wait lasts until the server stops, so keeping mu_ would block the setters and all
        // other requests. Holds come before the password check, so a request with a wrong password
        // hangs too.
        lock.unlock();
        http_->hold();
        res.status = 503;  // only reached when the fake stops
        return;
    }
    if (req.get_header_value("Authorization") != authorization()) {
        reply_json(res, 401, error_body(401, "BAD_AUTHORIZATION_PARAM", "Authorization header is invalid"));
        return;
    }
    const std::string& path = req.path;
    if (req.method == "GET" && path == "/entitlements/v1/token") {
        if (signed_out_) {
            reply_json(res, 404, error_body(404, "RESOURCE_NOT_FOUND", "Entitlements token is not ready yet"));
        } else {
            reply_json(res, 200,
                       {{"accessToken", access_token_},
                        {"entitlements", json::array()},
                        {"issuer", "https://entitlements.auth.example"},
                        {"subject", puuid_},
                        {"token", entitlements_token_}});
        }
    } else if (req.method == "GET" && path == "/chat/v1/session") {
        // Unlike the entitlements route, a signed-out session still answers 200, and the body
        // tells the difference.
        if (signed_out_) reply_json(res, 200, {{"loaded", false}, {"state", "disconnected"}});
        else
            reply_json(res, 200,
                       {{"federated", true},
                        {"game_name", game_name_},
                        {"game_tag", "0000"},
                        {"loaded", true},
                        {"puuid", puuid_},
                        {"state", "connected"}});
    } else if (req.method == "GET" && path == "/chat/v4/presences") {
        // A fixed reply wins even when signed out.
        if (presences_reply_) {
            reply_json(res, 200, *presences_reply_);
        } else {
            // Works on a copy, so the own entry added below does not pile up in others_ with each
            // request. Anything but an array counts as empty.
            json list = others_.is_array() ? others_ : json::array();
            if (!signed_out_) list.push_back(presence_entry(puuid_, "valorant", own_private_, game_name_));
            reply_json(res, 200, {{"presences", list}});
        }
    } else if (req.method == "POST" && path == "/product-launcher/v1/products/valorant/patchlines/live") {
        res.status = launch_status_;
        // The default 204 goes out without a body; only statuses from 300 up get the error JSON.
        if (launch_status_ >= 300)
            res.set_content(error_body(launch_status_, "LAUNCH_FAILED", "launch failed").dump(), "application/json");
    } else {
        reply_json(res, 404, error_body(404, "RESOURCE_NOT_FOUND", "No such resource"));
    }
}

}  // namespace fakes
