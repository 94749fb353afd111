/*
 * Plays the game's player-data and game-loop services over one HTTPS server, answering from
 * matches, names and a live match that the test puts in. All GET, PUT and POST requests enter one
 * handler, which tries held paths and fixed replies first, then checks the session headers, and at
 * last uses the Host name to choose the service. The test's calls and the server's handlers share
 * the state under one mutex, which is let go before a request is held and before a service
 * function takes it again.
 */
#include "tests/fakes/fake_game_services.h"

#include <algorithm>

namespace fakes {

using nlohmann::json;

// The platform header must be the base64 of exactly these bytes, so even a change of spacing here
// makes the handler refuse a client that sends the old text.
const char* const kPlatformDescriptor =
    "{\n    \"platformType\": \"PC\",\n    \"platformOS\": \"Windows\",\n    \"platformOSVersion\": "
    "\"10.0.19042.1.256.64bit\",\n    \"platformChipset\": \"Unknown\"\n}";

namespace {

void reply_json(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

json service_error(int status, const std::string& code, const std::string& message) {
    return {{"httpStatus", status}, {"errorCode", code}, {"message", message}};
}

// A region missing from the table falls back to "na" rather than failing.
std::string shard_of(const std::string& region) {
    for (const auto& [r, s] : kGameRegions)
        if (r == region) return s;
    return "na";
}

}  // namespace

// The certificate has to cover each host a client may be sent to, including those where the
// account does not play: one pd name per shard and one glz name per region. A pair of "eu" and
// "eu" under "example.test" gives "glz-eu-1.eu.example.test".
std::vector<std::string> game_service_cert_names(const std::string& domain) {
    std::vector<std::string> names;
    for (const char* shard : {"na", "eu", "ap", "kr"}) names.push_back(std::string("pd.") + shard + "." + domain);
    for (const auto& [region, shard] : kGameRegions) names.push_back("glz-" + region + "-1." + shard + "." + domain);
    return names;
}

// The shard is worked out from region_, not from the moved-from parameter. Members are initialised
// in the order the class declares them, so region_ has to stay ahead of shard_ there.
FakeGameServices::FakeGameServices(const TestPki& pki, const FakeRiotClient& client, std::string region,
                                   std::string domain)
    : http_(std::make_unique<FakeHttpsServer>(pki)),
      client_(client),
      region_(std::move(region)),
      shard_(shard_of(region_)),
      domain_(std::move(domain)) {
    // The handler keeps a pointer to this object, so the object must stay in place for as long as
    // the server can call it.
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    http_->server().Get(".*", handler);
    http_->server().Put(".*", handler);
    http_->server().Post(".*", handler);
}

void FakeGameServices::start(int port) { http_->start(port); }
void FakeGameServices::stop() { http_->stop(); }

// "{shard}" stays in the text as a placeholder for the caller to fill in.
std::string FakeGameServices::player_data_template() const {
    return "https://pd.{shard}." + domain_ + ":" + std::to_string(port());
}

// Uses the shard of the region asked for, not of the account's own, so a test can also get the
// address of a service that will turn the account away.
std::string FakeGameServices::game_loop_origin(const std::string& region) const {
    return "https://glz-" + region + "-1." + shard_of(region) + "." + domain_ + ":" + std::to_string(port());
}

void FakeGameServices::set_client_version(std::optional<std::string> version) {
    std::lock_guard<std::mutex> lock(mu_);
    version_ = std::move(version);
}

void FakeGameServices::set_wrong_host_status(int status) {
    std::lock_guard<std::mutex> lock(mu_);
    wrong_host_status_ = status;
}

// Takes the document only when matchInfo.matchId is a string. Parsing runs without exceptions:
// malformed text gives a discarded value, which is no object, and so returns false. Duplicate ids
// are not refused; the history then lists both, while a details request finds the one added first.
bool FakeGameServices::add_match_text(std::string text) {
    const json doc = json::parse(text, nullptr, false);
    const json* id = nullptr;
    if (doc.is_object() && doc.contains("matchInfo") && doc["matchInfo"].is_object() &&
        doc["matchInfo"].contains("matchId") && doc["matchInfo"]["matchId"].is_string())
        id = &doc["matchInfo"]["matchId"];
    if (!id) return false;
    Match m;
    m.id = id->get<std::string>();
    // The start time and the players are optional. Without a numeric start the Match keeps its
    // initial value, and without a listed subject the match appears in no player's history.
    if (auto s = doc["matchInfo"].find("gameStartMillis"); s != doc["matchInfo"].end() && s->is_number())
        m.start = s->get<double>();
    if (auto players = doc.find("players"); players != doc.end() && players->is_array())
        for (const auto& p : *players)
            if (p.is_object() && p.contains("subject") && p["subject"].is_string())
                m.players.push_back(p["subject"].get<std::string>());
    // The original text is kept, not a new dump of the parsed document, so a details request
    // returns it byte for byte.
    m.text = std::move(text);
    std::lock_guard<std::mutex> lock(mu_);
    matches_.push_back(std::move(m));
    return true;
}

// Any value that is not a JSON object, such as null, means that nobody is in a match.
void FakeGameServices::set_live_match(json match) {
    std::lock_guard<std::mutex> lock(mu_);
    live_match_ = std::move(match);
}

void FakeGameServices::set_name(const std::string& subject, const std::string& game_name, const std::string& tag_line) {
    std::lock_guard<std::mutex> lock(mu_);
    names_[subject] = {game_name, tag_line};
}

// The path is compared without its query, and a later reply for the same path replaces the earlier
// one.
void FakeGameServices::set_reply(const std::string& path, FakeReply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[path] = std::move(reply);
}

std::vector<std::string> FakeGameServices::name_requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return name_bodies_;
}

// The path "*" holds every request that is not already caught by a held body.
void FakeGameServices::hold(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    held_.push_back(path);
}

void FakeGameServices::hold_body(const std::string& path) {
    std::lock_guard<std::mutex> lock(mu_);
    held_bodies_.push_back(path);
}

// The order of the checks matters: held paths and fixed replies come before the header checks, so
// they work without a valid session and on any host name.
void FakeGameServices::handle(const httplib::Request& req, httplib::Response& res) {
    {
        std::unique_lock<std::mutex> lock(mu_);
        if (std::find(held_bodies_.begin(), held_bodies_.end(), req.path) != held_bodies_.end()) {
            lock.unlock();
            res.status = 200;
            // The provider is called again until it reports done. Its first call sends the 13
            // bytes that open the document, so the client has a 200 and part of a body; the second
            // goes through hold and then closes the JSON as {"History": []}.
            res.set_chunked_content_provider("application/json",
                                             [this, first = true](std::size_t, httplib::DataSink& sink) mutable {
                                                 if (first) {
                                                     first = false;
                                                     return sink.write("{\"History\": [", 13);
                                                 }
                                                 http_->hold();
                                                 sink.write("]}", 2);
                                                 sink.done();
                                                 return true;
                                             });
            return;
        }
        if (std::find(held_.begin(), held_.end(), req.path) != held_.end() ||
            std::find(held_.begin(), held_.end(), "*") != held_.end()) {
            // Unlocked first, so that a wait inside hold does not keep other requests and the
            // test's own calls from getting the mutex.
            lock.unlock();
            http_->hold();
            res.status = 503;
            return;
        }
        if (auto it = replies_.find(req.path); it != replies_.end()) {
            res.status = it->second.status;
            res.set_content(it->second.body, it->second.content_type.c_str());
            return;
        }
        // The session and client headers, as the services check them.
        const bool version_ok = version_ ? req.get_header_value("X-Riot-ClientVersion") == *version_
                                         : !req.has_header("X-Riot-ClientVersion");
        const std::string platform = req.get_header_value("X-Riot-ClientPlatform");
        if (req.get_header_value("Authorization") != "Bearer " + client_.access_token() ||
            req.get_header_value("X-Riot-Entitlements-JWT") != client_.entitlements_token()) {
            reply_json(res, 400, service_error(400, "BAD_CLAIMS", "Failure validating/decoding RSO Access Token"));
            return;
        }
        // With a version set the header must equal it; with none set the header must be absent,
        // and even an empty one is refused.
        if (platform != base64(kPlatformDescriptor) || !version_ok) {
            reply_json(res, 400, service_error(400, "BAD_PARAMETER", "client platform or version is invalid"));
            return;
        }
    }
    std::string host = req.get_header_value("Host");
    // Drops the port. A Host without a colon stays whole, because rfind then gives npos.
    host = host.substr(0, host.rfind(':'));
    const std::string suffix = "." + domain_;
    // The host must be longer than the suffix, so that some service name is left in front. Under
    // "example.test", "pd.eu.example.test" leaves "pd.eu".
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
        reply_json(res, 404, service_error(404, "RESOURCE_NOT_FOUND", "unknown host"));
        return;
    }
    const std::string name = host.substr(0, host.size() - suffix.size());
    int wrong = 0;
    {
        // Locked anew just for this read: player_data and game_loop lock the same non-recursive
        // mutex themselves, so calling them with it held would deadlock.
        std::lock_guard<std::mutex> lock(mu_);
        wrong = wrong_host_status_;
    }
    if (name == "pd." + shard_) return player_data(req, res);
    if (name == "glz-" + region_ + "-1." + shard_) return game_loop(req, res);
    // Reached by any other name under the domain, such as the pd host of another shard.
    reply_json(res, wrong, service_error(wrong, "BAD_PARAMETER", "this account does not play here"));
}

void FakeGameServices::player_data(const httplib::Request& req, httplib::Response& res) {
    // Held for the whole answer, since the history below collects pointers into matches_, which an
    // added match could move.
    std::lock_guard<std::mutex> lock(mu_);
    const std::string history = "/match-history/v1/history/";
    const std::string details = "/match-details/v1/matches/";
    if (req.method == "GET" && req.path.rfind(history, 0) == 0) {
        const std::string subject = req.path.substr(history.size());
        std::vector<const Match*> mine;
        for (const auto& m : matches_)
            if (std::find(m.players.begin(), m.players.end(), subject) != m.players.end()) mine.push_back(&m);
        // Newest first; matches with equal start times keep the order in which they were added.
        std::stable_sort(mine.begin(), mine.end(), [](const Match* a, const Match* b) { return a->start > b->start; });
        std::size_t begin = 0, end = mine.size();
        // The range is half open and its end is cut to the number of matches. With 5 matches,
        // startIndex=2 and endIndex=10 list positions 2, 3 and 4 and report EndIndex 5 and Total
        // 5. A start at or past the end gives an empty list.
        if (req.has_param("startIndex")) begin = std::stoul(req.get_param_value("startIndex"));
        if (req.has_param("endIndex")) end = std::min<std::size_t>(end, std::stoul(req.get_param_value("endIndex")));
        json list = json::array();
        // The start time is held as a double; the cast makes it print as a whole number, without
        // the ".0" a double would get.
        for (std::size_t i = begin; i < end; ++i)
            list.push_back({{"MatchID", mine[i]->id},
                            {"GameStartTime", static_cast<std::int64_t>(mine[i]->start)},
                            {"QueueID", "competitive"}});
        reply_json(res, 200,
                   {{"Subject", subject},
                    {"BeginIndex", begin},
                    {"EndIndex", end},
                    {"Total", mine.size()},
                    {"History", list}});
        return;
    }
    if (req.method == "GET" && req.path.rfind(details, 0) == 0) {
        const std::string id = req.path.substr(details.size());
        for (const auto& m : matches_) {
            if (m.id == id) {
                res.status = 200;
                res.set_content(m.text, "application/json");
                return;
            }
        }
        reply_json(res, 404, service_error(404, "MATCH_NOT_FOUND", "match not found"));
        return;
    }
    if (req.path == "/name-service/v2/players") {
        if (req.method != "PUT") {
            reply_json(res, 405, service_error(405, "METHOD_NOT_ALLOWED", "PUT only"));
            return;
        }
        // Stored before the body is parsed, so name_requests also shows bodies that are then
        // refused.
        name_bodies_.push_back(req.body);
        const json asked = json::parse(req.body, nullptr, false);
        if (!asked.is_array()) {
            reply_json(res, 400, service_error(400, "BAD_PARAMETER", "expected an array of subjects"));
            return;
        }
        json out = json::array();
        // Answers follow the order asked, and a subject asked twice is answered twice; entries
        // that are not strings are skipped.
        for (const auto& s : asked) {
            if (!s.is_string()) continue;
            const std::string subject = s.get<std::string>();
            auto it = names_.find(subject);
            // Subjects without a set name get a made-up one that is the same each time:
            // "abcdef01-2345" becomes "Player abcdef01" with the tag "0000".
            const std::string game_name = it != names_.end() ? it->second.first : "Player " + subject.substr(0, 8);
            const std::string tag = it != names_.end() ? it->second.second : "0000";
            out.push_back({{"DisplayName", ""}, {"Subject", subject}, {"GameName", game_name}, {"TagLine", tag}});
        }
        reply_json(res, 200, out);
        return;
    }
    reply_json(res, 404, service_error(404, "RESOURCE_NOT_FOUND", "no such resource"));
}

void FakeGameServices::game_loop(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string players = "/core-game/v1/players/";
    const std::string matches = "/core-game/v1/matches/";
    const bool in_match = live_match_.is_object();
    if (req.method == "GET" && req.path.rfind(players, 0) == 0) {
        const std::string subject = req.path.substr(players.size());
        // Stays false when there is no live match or its Players is missing or not an array, so
        // the player is reported as not in a match.
        bool found = false;
        if (in_match && live_match_.contains("Players") && live_match_["Players"].is_array())
            for (const auto& p : live_match_["Players"])
                found = found || (p.is_object() && p.value("Subject", "") == subject);
        if (!found) {
            reply_json(res, 404, service_error(404, "RESOURCE_NOT_FOUND", "player is not in a match"));
            return;
        }
        reply_json(res, 200, {{"Subject", subject}, {"MatchID", live_match_.value("MatchID", "")}, {"Version", 1}});
        return;
    }
    if (req.method == "GET" && req.path.rfind(matches, 0) == 0) {
        // Only the id of the current live match is served; the finished matches from
        // add_match_text are not looked up here.
        if (in_match && req.path.substr(matches.size()) == live_match_.value("MatchID", "")) {
            reply_json(res, 200, live_match_);
            return;
        }
        reply_json(res, 404, service_error(404, "MATCH_NOT_FOUND", "match not found"));
        return;
    }
    reply_json(res, 404, service_error(404, "RESOURCE_NOT_FOUND", "no such resource"));
}

}  // namespace fakes
