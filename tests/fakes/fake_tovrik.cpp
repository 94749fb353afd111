/*
 * Answers the sign-in, account and report requests of a desktop program over HTTPS, from state
 * held in memory. A challenge travels from the sign-in page through the approval form into a
 * stored one-time code, the code is exchanged for a token, and the token opens the bearer
 * endpoints. Before its route runs, a request is logged, has its headers checked if it is an API
 * call, and may be answered by a script instead. The handlers and the test's own calls share one
 * mutex, which is not recursive, so a handler locks it only after the helpers that lock it
 * themselves have returned.
 */
#include "tests/fakes/fake_tovrik.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <regex>
#include <stdexcept>
#include <utility>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include "tests/fakes/fake_riot.h"

namespace fakes {

namespace {

using nlohmann::json;

// Returns 2n lowercase digits for n random bytes, high half of each byte first: the byte 175 gives
// "af", and hex(24) gives a 48-character token.
std::string hex(std::size_t n) {
    std::string bytes(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n));
    static constexpr char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(k[c >> 4]);
        out.push_back(k[c & 15]);
    }
    return out;
}

std::string base64(const unsigned char* data, std::size_t n) {
    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte, which the resize cuts off
    // again. For a 32-byte digest: 4 * (34 / 3) + 1 = 45 bytes of room, 44 characters returned.
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// The page puts these values in element text and in double-quoted attributes, so a single quote
// can pass unchanged.
std::string html_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

void send_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Since an accepted address already has its query opened by "?state=", the callers can append
// "&code=" or "&error=" directly.
bool valid_redirect(const std::string& redirect) {
    static const std::regex re("^http://127\\.0\\.0\\.1:[0-9]{1,5}/cb\\?state=[0-9a-f]{32}$");
    return std::regex_match(redirect, re);
}

bool valid_challenge(const std::string& c) {
    // A SHA-256 digest has 256 bits, and at 6 bits a character that takes 43 characters once the
    // padding is left off.
    static const std::regex re("^[A-Za-z0-9_-]{43}$");
    return std::regex_match(c, re);
}

// Ends the connection a request came on, before any reply: the socket whose peer is the
// request's remote port is shut down under the server's feet.
void drop_connection(const httplib::Request& req, int local_port) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        const int fd = std::atoi(e->d_name);
        // Besides the standard streams this skips "." and "..", which atoi turns into 0.
        if (fd <= 2) continue;
        sockaddr_in local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
        // A listening socket has no peer, so it fails here and stays open for later connections.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        // Both ports must match, in this direction. When the client runs in the same process, its
        // end of the connection is listed too, but with the two ports swapped, so only the
        // server's end is shut down. It is shut down and not closed, because the descriptor still
        // belongs to the server.
        if (ntohs(local.sin_port) == local_port && ntohs(peer.sin_port) == req.remote_port) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    closedir(dir);
}

// An empty "entries" array passes. The json() defaults make an absent field null, which then fails
// is_string like a field of the wrong type. "settings" must be a non-negative integer (3 passes,
// -1 and "3" do not), and may be absent only when "from" is "repair".
bool well_formed_report(const json& r) {
    if (!r.is_object() || !r.contains("entries") || !r["entries"].is_array()) return false;
    for (const auto& e : r["entries"])
        if (!e.is_object() || !e.contains("at") || !e["at"].is_string() || !e.contains("step") ||
            !e["step"].is_string())
            return false;
    return r.value("version", json()).is_string() && r.value("os", json()).is_string() &&
           r.value("webview", json()).is_string() &&
           (r.contains("settings") ? r["settings"].is_number_unsigned() : r.value("from", "") == "repair");
}

}  // namespace

// Both servers are built from pki_, so it must stay declared ahead of them in the class. Sharing
// it lets a client that trusts this CA follow a redirect to the second server as well.
FakeTovrik::FakeTovrik(const std::filesystem::path& pki_dir, const std::vector<std::string>& hosts)
    : pki_(make_test_pki(pki_dir, hosts)),
      http_(std::make_unique<FakeHttpsServer>(pki_)),
      elsewhere_(std::make_unique<FakeHttpsServer>(pki_)),
      profile_({{"email", "ana@example.test"}, {"name", "Ana"}}) {
    routes();
    // No routes are added to this server, so what reaches it ends as a 404; tests look at its
    // request log, not at its replies.
    elsewhere_->server().set_error_handler([](const httplib::Request&, httplib::Response& res) { res.status = 404; });
}

// The handlers use the mutex and containers declared after http_, which are destroyed before it,
// so the servers have to be stopped first.
FakeTovrik::~FakeTovrik() { stop(); }

void FakeTovrik::start(int port) {
    // The second server starts first, so its port is known before the main one can take a request
    // whose script redirects there.
    elsewhere_->start();
    http_->start(port);
}

void FakeTovrik::stop() {
    http_->stop();
    elsewhere_->stop();
}

std::string FakeTovrik::base_url() const { return "https://localhost:" + std::to_string(port()); }

std::string FakeTovrik::spki_sha256() const {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(pki_.key_file.c_str(), "r"), BIO_free);
    if (!bio) throw std::runtime_error("fake tovrik: no key file");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) throw std::runtime_error("fake tovrik: bad key file");
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself, which is why it is freed
    // below. It writes only the public half of the key, the same bytes a certificate for this key
    // carries.
    const int len = i2d_PUBKEY(key.get(), &der);
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(der, static_cast<std::size_t>(len), d);
    OPENSSL_free(der);
    return base64(d, sizeof d);
}

void FakeTovrik::script(const std::string& path, TovrikScript s) {
    std::lock_guard<std::mutex> lock(mu_);
    // A second script for the same path replaces the first, and it stays in force until
    // clear_scripts.
    scripts_[path] = std::move(s);
}

void FakeTovrik::clear_scripts() {
    std::lock_guard<std::mutex> lock(mu_);
    scripts_.clear();
}

void FakeTovrik::set_next_code(std::string raw) {
    std::lock_guard<std::mutex> lock(mu_);
    // Used for one approval and then cleared; an empty string means a random code.
    next_code_ = std::move(raw);
}

void FakeTovrik::set_profile(json profile) {
    std::lock_guard<std::mutex> lock(mu_);
    profile_ = std::move(profile);
}

void FakeTovrik::set_grants(json grants) {
    std::lock_guard<std::mutex> lock(mu_);
    grants_ = std::move(grants);
}

std::string FakeTovrik::issue_token() {
    std::lock_guard<std::mutex> lock(mu_);
    return *tokens_.insert(hex(24)).first;
}

void FakeTovrik::set_next_token(std::string token) {
    std::lock_guard<std::mutex> lock(mu_);
    next_token_ = std::move(token);
}

void FakeTovrik::accept_token(const std::string& token) {
    std::lock_guard<std::mutex> lock(mu_);
    tokens_.insert(token);
}

bool FakeTovrik::token_live(const std::string& token) const {
    // Takes the mutex itself, so it must not be called, directly or through bearer_ok, by code
    // that already holds it.
    std::lock_guard<std::mutex> lock(mu_);
    return tokens_.count(token) > 0;
}

std::vector<RecordedRequest> FakeTovrik::requests_to(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<RecordedRequest> out;
    for (auto& r : routed_)
        if (r.path == path) out.push_back(r);
    return out;
}

void FakeTovrik::clear_requests() {
    // The server keeps a log of its own beside routed_, so both are emptied. Header problems,
    // reports and the second server's log are kept.
    http_->clear_requests();
    std::lock_guard<std::mutex> lock(mu_);
    routed_.clear();
}

void FakeTovrik::record(const httplib::Request& req) {
    RecordedRequest r = recorded(req);
    std::lock_guard<std::mutex> lock(mu_);
    routed_.push_back(std::move(r));
}

std::vector<std::string> FakeTovrik::header_problems() const {
    std::lock_guard<std::mutex> lock(mu_);
    return problems_;
}

std::vector<json> FakeTovrik::reports() const {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
}

void FakeTovrik::check_headers(const httplib::Request& req) {
    std::vector<std::string> found;
    // A missing header reads as an empty string, so absent and wrong values are reported alike, as
    // "path: header name".
    auto want = [&](const char* name, const std::string& value) {
        if (req.get_header_value(name) != value) found.push_back(req.path + ": " + name);
    };
    want("X-Vault-Request", "1");
    want("X-Tovrik-App", "sightdeck/0.2.4");
    want("User-Agent", "TovrikSightdeck");
    if (req.has_header("X-Tovrik-Device")) {
        // The device header is optional, but when sent it must be a lowercase version 4 UUID: the
        // third group starts with 4 and the fourth with 8, 9, a or b.
        static const std::regex guid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
        if (!std::regex_match(req.get_header_value("X-Tovrik-Device"), guid))
            found.push_back(req.path + ": X-Tovrik-Device");
    }
    if (!req.body.empty() && req.get_header_value("Content-Type") != "application/json")
        found.push_back(req.path + ": Content-Type");
    if (found.empty()) return;
    std::lock_guard<std::mutex> lock(mu_);
    problems_.insert(problems_.end(), found.begin(), found.end());
}

// True means the reply is settled and the route must not run; false lets the route answer.
bool FakeTovrik::scripted(const httplib::Request& req, httplib::Response& res) {
    TovrikScript s;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = scripts_.find(req.path);
        if (it == scripts_.end()) return false;
        // Copied so that the mutex is free while a Hold waits; otherwise other requests and the
        // test's own calls would block with it.
        s = it->second;
    }
    switch (s.kind) {
        case TovrikScript::Kind::Reply:
            res.status = s.status;
            res.set_content(s.body, s.content_type.c_str());
            break;
        case TovrikScript::Kind::Hold:
            // Answers as usual once released; a client's time limit has usually ended it by then.
            http_->hold();
            return false;
        case TovrikScript::Kind::Drop:
            drop_connection(req, http_->port());
            res.status = 500;
            break;
        case TovrikScript::Kind::Redirect:
            // A 307 makes the client repeat the same method and body, so a redirected POST arrives
            // as a POST. The target keeps its query string.
            res.status = 307;
            res.set_header("Location", "https://localhost:" + std::to_string(elsewhere_->port()) + req.target);
            break;
    }
    return true;
}

// On failure the 401 is already written, so the caller only returns. The scheme must be spelled
// exactly "Bearer ", whose 7 characters are cut off to get the token.
bool FakeTovrik::bearer_ok(const httplib::Request& req, httplib::Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    const bool ok = auth.rfind("Bearer ", 0) == 0 && token_live(auth.substr(7));
    if (!ok) send_json(res, 401, {{"error", "Please sign in again."}});
    return ok;
}

void FakeTovrik::routes() {
    // Every route checks the program's headers and answers a scripted reply first.
    struct Routes {
        FakeTovrik* self;
        httplib::Server& s;
        httplib::Server::Handler wrap(httplib::Server::Handler h) {
            // Captures copies of the pointer and the handler, because the Routes object is gone
            // when routes() returns while the handlers live on in the server.
            return [self = self, h](const httplib::Request& req, httplib::Response& res) {
                self->record(req);
                // The sign-in pages are opened by a browser, which does not send the program's
                // headers, so only API paths are checked.
                if (req.path.rfind("/api/", 0) == 0) self->check_headers(req);
                // Scripts come before the token check inside the routes, so a scripted path
                // answers even without a valid token.
                if (!self->scripted(req, res)) h(req, res);
            };
        }
        void Get(const char* path, httplib::Server::Handler h) { s.Get(path, wrap(std::move(h))); }
        void Post(const char* path, httplib::Server::Handler h) { s.Post(path, wrap(std::move(h))); }
    } s{this, http_->server()};

    s.Get("/account/ext-auth", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string redirect = req.get_param_value("redirect");
        const std::string challenge = req.get_param_value("code_challenge");
        if (!valid_redirect(redirect) || !valid_challenge(challenge) ||
            req.get_param_value("code_challenge_method") != "S256") {
            res.status = 400;
            res.set_content("bad sign-in request", "text/plain");
            return;
        }
        // The form names the account its approval signs in: the profile /api/account/me answers.
        std::string account;
        {
            // Only the copy of the address is made under the lock; an absent or non-text email
            // leaves it empty and the button reads just "Continue".
            std::lock_guard<std::mutex> lock(mu_);
            if (profile_.is_object() && profile_.contains("email") && profile_["email"].is_string())
                account = profile_["email"].get<std::string>();
        }
        const std::string page =
            "<!doctype html><meta charset=utf-8><title>Sign in to Tovrik</title><h1>Sign in to Tovrik</h1>"
            "<form method=post action=\"/account/ext-auth/approve\">"
            "<input type=hidden name=redirect value=\"" +
            html_escape(redirect) +
            "\">"
            "<input type=hidden name=challenge value=\"" +
            html_escape(challenge) +
            "\">"
            "<button id=approve type=submit>" +
            (account.empty() ? std::string("Continue") : "Continue as " + html_escape(account)) +
            "</button></form>"
            "<p><a id=cancel href=\"" +
            html_escape(redirect + "&error=access_denied") + "\">Cancel</a></p>";
        res.set_content(page, "text/html; charset=utf-8");
    });

    s.Post("/account/ext-auth/approve", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string redirect = req.get_param_value("redirect");
        const std::string challenge = req.get_param_value("challenge");
        if (!valid_redirect(redirect) || !valid_challenge(challenge)) {
            res.status = 400;
            return;
        }
        std::string raw;
        {
            std::lock_guard<std::mutex> lock(mu_);
            raw = next_code_.empty() ? hex(16) : next_code_;
            next_code_.clear();
            // Stored decoded, since a client decodes the callback's query before sending the code
            // back: "a%2Fb" goes out in the address and "a/b" is what the exchange looks up.
            codes_[percent_decode(raw)] = Code{challenge};
        }
        // A 303 turns the form's POST into a GET of the callback.
        res.status = 303;
        res.set_header("Location", redirect + "&code=" + raw);
    });

    s.Post("/api/account/app-token", [this](const httplib::Request& req, httplib::Response& res) {
        const json body = json::parse(req.body, nullptr, false);
        // A body that is not JSON parses to a discarded value, which is not an object, so it gets
        // this 400 instead of throwing.
        if (!body.is_object() || body.value("client", json()) != "sightdeck" || req.has_header("Authorization") ||
            !body.value("code", json()).is_string() || !body.value("verifier", json()).is_string()) {
            send_json(res, 400, {{"error", "Bad sign-in request."}});
            return;
        }
        // Held from lookup to token, so of two exchanges racing with the same code only one can
        // find it.
        std::lock_guard<std::mutex> lock(mu_);
        auto it = codes_.find(body["code"].get<std::string>());
        if (it == codes_.end()) {
            send_json(res, 400, {{"error", "This sign-in link has expired."}});
            return;
        }
        // Copied out because the erase below invalidates the iterator. A wrong verifier therefore
        // uses up the code too.
        const std::string challenge = it->second.challenge;
        codes_.erase(it);  // once, whatever the outcome
        if (s256(body["verifier"].get<std::string>()) != challenge) {
            send_json(res, 400, {{"error", "This sign-in link has expired."}});
            return;
        }
        // std::exchange empties the chosen token as it is taken, so the following exchange issues
        // a random one.
        std::string token = next_token_.empty() ? hex(24) : std::exchange(next_token_, std::string());
        send_json(res, 200, {{"token", *tokens_.insert(std::move(token)).first}});
    });

    s.Get("/api/account/me", [this](const httplib::Request& req, httplib::Response& res) {
        if (!bearer_ok(req, res)) return;
        std::lock_guard<std::mutex> lock(mu_);
        send_json(res, 200, profile_);
    });

    s.Post("/api/account/logout", [this](const httplib::Request& req, httplib::Response& res) {
        if (!bearer_ok(req, res)) return;
        std::lock_guard<std::mutex> lock(mu_);
        // bearer_ok has accepted this header, so the 7-character prefix is known to be there. The
        // same token gets a 401 from now on.
        tokens_.erase(req.get_header_value("Authorization").substr(7));
        send_json(res, 200, json::object());
    });

    s.Get("/api/account/support-access", [this](const httplib::Request& req, httplib::Response& res) {
        if (!bearer_ok(req, res)) return;
        std::lock_guard<std::mutex> lock(mu_);
        send_json(res, 200, {{"grants", grants_}});
    });

    s.Post("/api/sight/report", [this](const httplib::Request& req, httplib::Response& res) {
        if (!bearer_ok(req, res)) return;
        const json body = json::parse(req.body, nullptr, false);
        if (!well_formed_report(body)) {
            send_json(res, 400, {{"error", "The report could not be read."}});
            return;
        }
        std::lock_guard<std::mutex> lock(mu_);
        reports_.push_back(body);
        // Answers with the number of entries, so a report with two of them gets {"steps": 2}.
        // Rejected bodies are not added to reports_.
        send_json(res, 200, {{"steps", body["entries"].size()}});
    });
}

}  // namespace fakes
