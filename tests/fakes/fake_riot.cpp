/*
 * Answers GET requests for accounts, match lists, matches and game content from data that tests
 * load through the setters. handle() tries the sources in a fixed order: held targets, fixed
 * replies, content paths under /v1/, the token check and finally riot_route(), whose false result
 * becomes a generic 404. Setters and request handlers share one mutex, so data can change while
 * the server runs. That mutex is not recursive, which is why handle() lets go of it before it
 * calls riot_route().
 */
#include "tests/fakes/fake_riot.h"

#include <algorithm>
#include <cctype>

namespace fakes {

namespace {

std::string lower_ascii(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which UTF-8 bytes become where char is signed.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The segments of a path after a prefix, split at "/", still percent-encoded.
std::vector<std::string> segments_after(const std::string& path, const std::string& prefix) {
    // The caller must have checked the prefix. "Some%20Name/EU1" gives two segments, a trailing
    // slash adds an empty last one, and an empty rest gives a single empty segment. Because the
    // split comes before decoding, a "%2F" inside a name does not count as a separator.
    std::vector<std::string> out;
    std::string rest = path.substr(prefix.size());
    std::size_t start = 0;
    while (true) {
        auto slash = rest.find('/', start);
        out.push_back(rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

void reply(httplib::Response& res, int status, const std::string& body, const std::string& type = "application/json") {
    res.status = status;
    res.set_content(body, type.c_str());
}

}  // namespace

std::string riot_error_body(int status, const std::string& message) {
    return nlohmann::json{{"status", {{"message", message}, {"status_code", status}}}}.dump();
}

// Decodes "%23" as 2 * 16 + 3 = 35, which is "#". Malformed escapes are copied through unchanged,
// and "+" stays a plus sign instead of becoming a space.
std::string percent_decode(const std::string& text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the percent sign, so the end of "100%" or "%4" is kept
        // literally and never read past.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::vector<std::string> riot_cert_names(const std::string& domain_host, const std::string& content_host) {
    // Each cluster and region is listed by its full name, such as "americas.localhost", because a
    // single-label domain like "localhost" gets no wildcard entry.
    std::vector<std::string> names;
    for (const auto* list : {&kRiotClusters, &kRiotRegions})
        for (const auto& r : *list) names.push_back(r + "." + domain_host);
    // OpenSSL matches a wildcard only with at least two labels after it.
    if (std::count(domain_host.begin(), domain_host.end(), '.') >= 1) names.push_back("*." + domain_host);
    names.push_back(domain_host);
    // Skips a content host that is already listed, for example when both hosts are "localhost", so
    // the certificate does not name it twice.
    if (!content_host.empty() && !contains(names, content_host)) names.push_back(content_host);
    return names;
}

// The server is built from pki_, so that member has to be initialized before http_. The catch-all
// pattern sends every GET to handle(), which does its own routing; no other method is registered
// here.
FakeRiot::FakeRiot(const std::filesystem::path& pki_dir, std::string domain_host, std::string content_host)
    : pki_(make_test_pki(pki_dir, riot_cert_names(domain_host, content_host))),
      http_(std::make_unique<FakeHttpsServer>(pki_)) {
    http_->server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
}

FakeRiot::FakeRiot(const TestPki& pki) : pki_(pki), http_(std::make_unique<FakeHttpsServer>(pki_)) {
    http_->server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
}

void FakeRiot::start(int port) { http_->start(port); }
void FakeRiot::stop() { http_->stop(); }

std::string FakeRiot::domain() const { return "localhost:" + std::to_string(port()); }
std::string FakeRiot::content_base() const { return "https://localhost:" + std::to_string(port()); }

void FakeRiot::set_key(std::string key) {
    std::lock_guard<std::mutex> lock(mu_);
    key_ = std::move(key);
}

void FakeRiot::add_account(FakeAccount account) {
    std::lock_guard<std::mutex> lock(mu_);
    accounts_.push_back(std::move(account));
}

bool FakeRiot::add_match_text(std::string text) {
    // With exceptions turned off, malformed text yields a discarded value that is not an object,
    // so it returns false like any other unusable document.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return false;
    const auto info = doc.find("matchInfo");
    if (info == doc.end() || !info->is_object()) return false;
    const auto id = info->find("matchId");
    if (id == info->end() || !id->is_string()) return false;
    Match m;
    m.id = id->get<std::string>();
    // A missing or non-numeric start time does not reject the match; the field just keeps its
    // default.
    if (auto s = info->find("gameStartMillis"); s != info->end() && s->is_number()) m.start = s->get<double>();
    if (auto players = doc.find("players"); players != doc.end() && players->is_array())
        for (const auto& p : *players)
            if (p.is_object() && p.contains("puuid") && p["puuid"].is_string())
                m.players.push_back(p["puuid"].get<std::string>());
    // The original text is stored instead of a re-serialized document, so the match route returns
    // it byte for byte. Parsing is finished by now, and the lock is needed only for the list
    // update below.
    m.text = std::move(text);
    std::lock_guard<std::mutex> lock(mu_);
    // Adding an id again replaces the earlier match. The new copy goes to the end of the list,
    // which decides its place among matches with equal start times.
    matches_.erase(std::remove_if(matches_.begin(), matches_.end(), [&](const Match& x) { return x.id == m.id; }),
                   matches_.end());
    matches_.push_back(std::move(m));
    return true;
}

void FakeRiot::set_content(const std::string& name, nlohmann::json reply_body) {
    std::lock_guard<std::mutex> lock(mu_);
    // The key is the part of the path after "/v1/", such as "version", and the stored body
    // overrides the built-in default for that name.
    content_[name] = std::move(reply_body);
}

void FakeRiot::set_reply(const std::string& target, FakeReply r) {
    std::lock_guard<std::mutex> lock(mu_);
    // The key is compared with the whole request target, query included, so a reply set for
    // "/v1/version" does not cover "/v1/version?x=1".
    replies_[target] = std::move(r);
}

void FakeRiot::hold(const std::string& target) {
    std::lock_guard<std::mutex> lock(mu_);
    held_.push_back(target);
}

void FakeRiot::handle(const httplib::Request& req, httplib::Response& res) {
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // "*" holds every target. A hold wins over a fixed reply for the same target, since
        // replies are looked up only when nothing is held.
        held = contains(held_, "*") || contains(held_, req.target);
        if (!held) {
            if (auto it = replies_.find(req.target); it != replies_.end()) {
                reply(res, it->second.status, it->second.body, it->second.content_type);
                return;
            }
        }
    }
    if (held) {
        // Called after the lock scope has closed; waiting with mu_ locked would block the setters
        // and every other request until the release.
        http_->hold();
        res.status = 503;  // only reached when the fake stops; the client has given up by then
        return;
    }

    const std::string& path = req.path;
    // rfind() with position 0 tests for a prefix. Content paths are answered before the token
    // check, so they need no "X-Riot-Token" header.
    if (path.rfind("/v1/", 0) == 0) {
        const std::string name = path.substr(4);
        std::lock_guard<std::mutex> lock(mu_);
        if (auto it = content_.find(name); it != content_.end()) {
            reply(res, 200, it->second.dump());
        } else if (name == "version") {
            reply(res, 200,
                  nlohmann::json{{"status", 200}, {"data", {{"riotClientVersion", "release-09.00-shipping-1-0000001"}}}}
                      .dump());
        } else if (name == "agents" || name == "maps" || name == "weapons") {
            reply(res, 200, nlohmann::json{{"status", 200}, {"data", nlohmann::json::array()}}.dump());
        } else {
            reply(res, 404, nlohmann::json{{"status", 404}, {"error", "not found"}}.dump());
        }
        return;
    }

    // Host "americas.localhost:4431" has the routing label "americas"; a host without a dot has none.
    std::string host = req.get_header_value("Host");
    if (!host.empty() && host.front() == '[') host.clear();  // an IPv6 literal names no routing value
    // Cuts off the port. When there is no colon, rfind() returns npos and substr() keeps the whole
    // host.
    host = host.substr(0, host.rfind(':'));
    const auto dot = host.find('.');
    std::string label = dot == std::string::npos ? "" : lower_ascii(host.substr(0, dot));
    // Only a known routing value restricts the routes (an IP address or other name does not).
    if (!contains(kRiotClusters, label) && !contains(kRiotRegions, label)) label.clear();

    {
        std::lock_guard<std::mutex> lock(mu_);
        const std::string sent = req.get_header_value("X-Riot-Token");
        // A missing or empty token gets 401 and a wrong one 403. While no key is set, any
        // non-empty token passes.
        if (!req.has_header("X-Riot-Token") || sent.empty()) {
            reply(res, 401, riot_error_body(401, "Unauthorized"));
            return;
        }
        if (!key_.empty() && sent != key_) {
            reply(res, 403, riot_error_body(403, "Forbidden"));
            return;
        }
    }
    // riot_route() locks mu_ itself, so the block above has to end first or this thread would
    // deadlock.
    if (!riot_route(req, label, res)) reply(res, 404, riot_error_body(404, "Not found"));
}

// Returns true once a reply has been written, which includes its own "Data not found" 404s. False
// means that this path does not exist on this host, and the caller then writes the generic 404.
bool FakeRiot::riot_route(const httplib::Request& req, const std::string& label, httplib::Response& res) {
    // The raw target keeps the client's percent-encoding; strip the query.
    std::string raw = req.target.substr(0, req.target.find('?'));
    std::lock_guard<std::mutex> lock(mu_);

    const std::string account_prefix = "/riot/account/v1/accounts/by-riot-id/";
    if (raw.rfind(account_prefix, 0) == 0) {
        // Account lookups are refused on hosts whose label is not a cluster, just as the match
        // routes below require a region. A host without a routing label is served both.
        if (!label.empty() && !contains(kRiotClusters, label)) return false;
        auto parts = segments_after(raw, account_prefix);
        if (parts.size() != 2) return false;
        const std::string name = percent_decode(parts[0]), tag = percent_decode(parts[1]);
        for (const auto& a : accounts_) {
            // Name and tag are compared without regard to ASCII case, but the reply carries the
            // spelling stored with the account.
            if (lower_ascii(a.name) == lower_ascii(name) && lower_ascii(a.tag) == lower_ascii(tag)) {
                reply(res, 200, nlohmann::json{{"puuid", a.puuid}, {"gameName", a.name}, {"tagLine", a.tag}}.dump());
                return true;
            }
        }
        reply(res, 404,
              riot_error_body(404, "Data not found - No results found for player with riot id " + name + "#" + tag));
        return true;
    }

    const bool region_ok = label.empty() || contains(kRiotRegions, label);
    const std::string list_prefix = "/val/match/v1/matchlists/by-puuid/";
    if (raw.rfind(list_prefix, 0) == 0) {
        if (!region_ok) return false;
        const std::string puuid = raw.substr(list_prefix.size());
        // These pointers into matches_ stay valid only because mu_ is held until the function
        // returns.
        std::vector<const Match*> mine;
        for (const auto& m : matches_)
            if (contains(m.players, puuid)) mine.push_back(&m);
        // A player counts as known through an account or through any stored match. An account
        // without matches therefore gets 200 with an empty history, and only an unknown id gets
        // 404.
        const bool known = !mine.empty() || std::any_of(accounts_.begin(), accounts_.end(),
                                                        [&](const FakeAccount& a) { return a.puuid == puuid; });
        if (!known) {
            reply(res, 404, riot_error_body(404, "Data not found - player not found"));
            return true;
        }
        // Newest first. Being stable, the sort keeps equal start times in insertion order: starts
        // 100, 300, 300 come out as the two 300s in the order they were added, then 100.
        std::stable_sort(mine.begin(), mine.end(), [](const Match* a, const Match* b) { return a->start > b->start; });
        nlohmann::json history = nlohmann::json::array();
        // The start time is held as a double and cast so that the JSON shows a whole number. The
        // queue is the same fixed text for every entry, whatever the match document says.
        for (const Match* m : mine)
            history.push_back({{"matchId", m->id},
                               {"gameStartTimeMillis", static_cast<std::int64_t>(m->start)},
                               {"queueId", "competitive"}});
        reply(res, 200, nlohmann::json{{"puuid", puuid}, {"history", history}}.dump());
        return true;
    }

    const std::string match_prefix = "/val/match/v1/matches/";
    if (raw.rfind(match_prefix, 0) == 0) {
        if (!region_ok) return false;
        const std::string id = raw.substr(match_prefix.size());
        for (const auto& m : matches_) {
            // Ids are compared exactly, with case and any percent-encoding as sent.
            if (m.id == id) {
                reply(res, 200, m.text);
                return true;
            }
        }
        reply(res, 404, riot_error_body(404, "Data not found - match file not found"));
        return true;
    }
    return false;
}

}  // namespace fakes
