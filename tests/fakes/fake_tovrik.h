#pragma once
// A loopback fake of the Tovrik service, faithful where a toy would accept anything:
//
// - GET /account/ext-auth: the browser's sign-in page. It checks that "redirect" is
//   http://127.0.0.1:<port>/cb?state=<32 hex>, the challenge is 43 base64url characters and the
//   method S256, and answers a small form naming the profile's account: its submit (POST
//   /account/ext-auth/approve) redirects (303) to the callback with a fresh one-time code bound to
//   the challenge, its cancel link sends "error=access_denied".
// - POST /api/account/app-token: takes a code once, only when BASE64URL(SHA-256(verifier))
//   equals its challenge, "client" is "sightdeck" and no Authorization came; issues a random token.
// - Bearer endpoints (/api/account/me, /logout, /support-access, /api/sight/report) accept live
//   tokens only; logout ends the token. The report must be a well-formed upload body.
//
// Every request is recorded and the program's own requests (/api/...) have their common headers
// checked. Scripted replies per path stand in for every failure the service can show: a status
// with a body, no reply, a dropped connection, or a 307 to a second fake host that records
// whether an Authorization header reached it.
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_https.h"

namespace fakes {

struct TovrikScript {
    enum class Kind { Reply, Hold, Drop, Redirect };
    Kind kind = Kind::Reply;
    int status = 200;
    std::string body;
    std::string content_type = "application/json";

    static TovrikScript reply(int status, std::string body) { return {Kind::Reply, status, std::move(body)}; }
    static TovrikScript hold() { return {Kind::Hold, 0, ""}; }
    static TovrikScript drop() { return {Kind::Drop, 0, ""}; }
    static TovrikScript redirect() { return {Kind::Redirect, 307, ""}; }
};

class FakeTovrik {
public:
    // Makes a fresh CA and certificate in `pki_dir` for localhost and `hosts`.
    explicit FakeTovrik(const std::filesystem::path& pki_dir, const std::vector<std::string>& hosts = {});
    ~FakeTovrik();

    void start(int port = 0);
    void stop();
    int port() const { return http_->port(); }
    // "https://localhost:<port>".
    std::string base_url() const;
    const TestPki& pki() const { return pki_; }
    // base64 of the SHA-256 of the server key's SubjectPublicKeyInfo, as browsers pin keys.
    std::string spki_sha256() const;

    // Replies to every request of this path (without query) from now on, before any route.
    void script(const std::string& path, TovrikScript s);
    void clear_scripts();

    // The next code the sign-in form hands out, as it goes into the callback address (escapes
    // kept); the exchange accepts its decoded form.
    void set_next_code(std::string raw);
    void set_profile(nlohmann::json profile);
    void set_grants(nlohmann::json grants);
    // A live token, as if a sign-in had happened.
    std::string issue_token();
    // The same with a token the test chose.
    void accept_token(const std::string& token);
    // The token the next sign-in exchange issues (empty: a random one).
    void set_next_token(std::string token);
    bool token_live(const std::string& token) const;

    std::vector<RecordedRequest> requests() const { return http_->requests(); }
    // The routed requests of one path, bodies included.
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();
    // Requests of the program that lacked a common header or carried a malformed one.
    std::vector<std::string> header_problems() const;
    // The bodies of accepted reports.
    std::vector<nlohmann::json> reports() const;
    // What reached the second host that redirects point to.
    std::vector<RecordedRequest> elsewhere_requests() const { return elsewhere_->requests(); }

    FakeHttpsServer& http() { return *http_; }

private:
    struct Code {
        std::string challenge;
    };
    void routes();
    bool scripted(const httplib::Request& req, httplib::Response& res);
    bool bearer_ok(const httplib::Request& req, httplib::Response& res);
    void check_headers(const httplib::Request& req);
    void record(const httplib::Request& req);

    TestPki pki_;
    std::unique_ptr<FakeHttpsServer> http_;
    std::unique_ptr<FakeHttpsServer> elsewhere_;
    mutable std::mutex mu_;
    std::map<std::string, TovrikScript> scripts_;
    std::string next_code_;
    std::string next_token_;
    std::map<std::string, Code> codes_;
    std::set<std::string> tokens_;
    nlohmann::json profile_;
    nlohmann::json grants_ = nlohmann::json::array();
    std::vector<std::string> problems_;
    std::vector<nlohmann::json> reports_;
    std::vector<RecordedRequest> routed_;
};

}  // namespace fakes
