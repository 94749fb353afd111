// fake_riot: the loopback fake of Riot's web API and the content API as a program, serving a
// folder of generated matches for one Riot ID. Used by demos and end-to-end tests:
//
//   fake_riot --matches DIR [--riot-id Name#Tag] [--puuid ID] [--key KEY] [--port N] [--pki DIR]
//             [--domain api.riotgames.com] [--content-host valorant-api.com] [--content PATH]
//             [--ready-file FILE] [--request-log FILE] [--reuse-pki 1]
//
// DIR is a folder as gen_matches writes it (matches/<id>.json, account.json, content/) or a plain
// folder of match files. Every match file (Riot web API format, "matchInfo"."matchId") is served;
// the player's match list holds those the player played, newest first.
// The account is account.json's unless --riot-id names another one; its player id is --puuid,
// else account.json's "puuid" (when the names agree), else that of a match player whose
// "gameName" and "tagLine" match the Riot ID.
// Content lists come from --content (a folder with agents.json, maps.json, weapons.json and an
// optional version.json, or one file holding an object of those), else DIR/content, else a
// small built-in set.
// Once listening it prints one JSON line {"port", "ca", "puuid", "matches"} (and writes it to
// --ready-file through a rename) and serves until SIGINT or SIGTERM; a SIGHUP reads DIR again and
// serves the match files added since (a match that was just played). The CA is made fresh in
// --pki (default: a new temporary folder); clients trust its ca.pem and route the Riot hosts
// ("<routing value>.<domain>") and the content host to 127.0.0.1:<port>. With --reuse-pki 1 it
// serves with the ca.pem, server.pem and server.key another fake made in --pki earlier.
// --request-log appends one JSON line per answered request: {"method", "host", "target",
// "status", "token", "tokenSha256"} ("token": whether a non-empty X-Riot-Token came; its value is
// never written, only its s256 digest, null when none came).
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

#include "tests/fakes/fake_riot.h"

#ifndef TSD_FAKE_CONTENT_FILE
#define TSD_FAKE_CONTENT_FILE ""
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

json read_json(const fs::path& p) {
    std::string text;
    return read_file(p, text) ? json::parse(text, nullptr, false) : json();
}

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "fake_riot: %s\nusage: fake_riot --matches DIR [--riot-id Name#Tag] [--puuid ID] [--key KEY] "
                 "[--port N] [--pki DIR] [--domain HOST] [--content-host HOST] [--content PATH] "
                 "[--ready-file FILE] [--request-log FILE] [--reuse-pki 1]\n",
                 why.c_str());
    return 2;
}

// A content reply body: a bare array becomes {"status": 200, "data": array}.
json content_reply(const json& v) {
    if (v.is_object() && v.contains("data")) return v;
    return {{"status", 200}, {"data", v}};
}

// Content lists by name from a folder of <name>.json files or from one object file.
json load_content(const fs::path& path) {
    json out = json::object();
    if (fs::is_directory(path)) {
        for (const char* name : {"agents", "maps", "weapons", "version"}) {
            json v = read_json(path / (std::string(name) + ".json"));
            if (!v.is_discarded() && !v.is_null()) out[name] = v;
        }
        return out;
    }
    json v = read_json(path);
    return v.is_object() ? v : json();
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt{
        {"--port", "0"}, {"--domain", "api.riotgames.com"}, {"--content-host", "valorant-api.com"}};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0 || i + 1 >= argc) return usage("bad argument " + a);
        opt[a] = argv[++i];
    }
    if (!opt.count("--matches")) return usage("--matches is required");
    const fs::path data_dir = opt["--matches"];
    const fs::path match_dir = fs::is_directory(data_dir / "matches") ? data_dir / "matches" : data_dir;
    const json account = read_json(data_dir / "account.json");

    std::string name, tag, puuid = opt.count("--puuid") ? opt["--puuid"] : "";
    if (opt.count("--riot-id")) {
        const std::string riot_id = opt["--riot-id"];
        const auto hash = riot_id.find('#');
        if (hash == std::string::npos || hash == 0 || hash + 1 == riot_id.size())
            return usage("--riot-id must look like Name#Tag");
        name = riot_id.substr(0, hash);
        tag = riot_id.substr(hash + 1);
    } else if (account.is_object() && account.value("gameName", "") != "" && account.value("tagLine", "") != "") {
        name = account["gameName"];
        tag = account["tagLine"];
    } else {
        return usage("--riot-id is required when DIR has no account.json");
    }
    if (puuid.empty() && account.is_object() && lower(account.value("gameName", "")) == lower(name) &&
        lower(account.value("tagLine", "")) == lower(tag))
        puuid = account.value("puuid", "");

    fs::path content_path = opt.count("--content")                   ? fs::path(opt["--content"])
                            : fs::is_directory(data_dir / "content") ? data_dir / "content"
                                                                     : fs::path(TSD_FAKE_CONTENT_FILE);

    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        const fs::path pki_dir = opt.count("--pki") ? fs::path(opt["--pki"]) : fakes::make_temp_dir("fake-riot-pki");
        // Declared before the fake, so they outlive its server threads.
        std::mutex log_mu;
        std::ofstream request_log;
        fakes::FakeRiot fake = opt.count("--reuse-pki")
                                   ? fakes::FakeRiot(fakes::TestPki{pki_dir, pki_dir / "ca.pem", pki_dir / "server.pem",
                                                                    pki_dir / "server.key"})
                                   : fakes::FakeRiot(pki_dir, opt["--domain"], opt["--content-host"]);
        if (opt.count("--key")) fake.set_key(opt["--key"]);
        if (opt.count("--request-log")) {
            request_log.open(opt["--request-log"], std::ios::app);
            if (!request_log) return usage("cannot write " + opt["--request-log"]);
            fake.http().server().set_logger([&](const httplib::Request& req, const httplib::Response& res) {
                const json line{{"method", req.method},
                                {"host", req.get_header_value("Host")},
                                {"target", req.target},
                                {"status", res.status},
                                {"token", !req.get_header_value("X-Riot-Token").empty()},
                                {"tokenSha256", req.has_header("X-Riot-Token")
                                                    ? json(fakes::s256(req.get_header_value("X-Riot-Token")))
                                                    : json(nullptr)}};
                std::lock_guard<std::mutex> lock(log_mu);
                request_log << line.dump() << std::endl;
            });
        }

        int served = 0;
        std::set<fs::path> read_before;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(match_dir, ec)) {
            const auto& p = entry.path();
            if (p.extension() != ".json" || p.filename() == "index.json") continue;
            std::string text;
            read_before.insert(p.filename());
            if (!read_file(p, text) || !fake.add_match_text(text)) continue;
            ++served;
            if (!puuid.empty()) continue;
            const json doc = json::parse(text, nullptr, false);
            if (!doc.is_object() || !doc.contains("players") || !doc["players"].is_array()) continue;
            for (const auto& pl : doc["players"]) {
                if (pl.is_object() && lower(pl.value("gameName", "")) == lower(name) &&
                    lower(pl.value("tagLine", "")) == lower(tag) && pl.contains("puuid") && pl["puuid"].is_string()) {
                    puuid = pl["puuid"].get<std::string>();
                    name = pl.value("gameName", name);  // the account answers in the match's spelling
                    tag = pl.value("tagLine", tag);
                    break;
                }
            }
        }
        if (ec) return usage("cannot read " + match_dir.string());
        if (puuid.empty()) return usage("no match names that Riot ID; pass --puuid");
        fake.add_account({name, tag, puuid});

        if (!content_path.empty()) {
            const json content = load_content(content_path);
            if (!content.is_object()) return usage("cannot read the content lists at " + content_path.string());
            for (auto it = content.begin(); it != content.end(); ++it) fake.set_content(it.key(), content_reply(*it));
        }

        fake.start(std::stoi(opt["--port"]));
        const std::string ready = json{
            {"port", fake.port()},
            {"ca", fake.pki().ca_file.string()},
            {"puuid", puuid},
            {"matches", served}}.dump();
        if (opt.count("--ready-file")) fakes::write_ready_file(opt["--ready-file"], ready);
        std::cout << ready << std::endl;

        int sig = 0;
        while (sigwait(&stop_signals, &sig) == 0 && sig == SIGHUP) {
            std::error_code again;
            for (const auto& entry : fs::directory_iterator(match_dir, again)) {
                const auto& p = entry.path();
                if (p.extension() != ".json" || p.filename() == "index.json" || read_before.count(p.filename()))
                    continue;
                std::string text;
                if (read_file(p, text) && fake.add_match_text(text)) read_before.insert(p.filename());
            }
        }
        fake.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_riot: %s\n", e.what());
        return 1;
    }
    return 0;
}
