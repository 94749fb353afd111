// fake_riot: the loopback fake of Riot's web API and the content API as a program, serving a
// folder of match files for one Riot ID. Used by demos and end-to-end tests:
//
//   fake_riot --matches DIR --riot-id Name#Tag [--puuid ID] [--key KEY] [--port N] [--pki DIR]
//             [--domain api.riotgames.com] [--content-host valorant-api.com] [--content FILE]
//             [--ready-file FILE]
//
// Every *.json file of DIR holding a match (Riot web API format, "matchInfo"."matchId") is
// served; the match list of the player holds those the player played, newest first. Without
// --puuid the player id is taken from a match player whose "gameName" and "tagLine" match the
// Riot ID. Once listening it prints one JSON line {"port", "ca", "puuid", "matches"} (and writes
// it to --ready-file) and serves until SIGINT or SIGTERM. The CA file is made fresh in --pki
// (default: a new temporary folder); clients trust it and route the Riot and content hosts to
// 127.0.0.1:<port>.
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/fakes/fake_riot.h"

#ifndef TSD_FAKE_CONTENT_FILE
#define TSD_FAKE_CONTENT_FILE ""
#endif

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool read_file(const std::filesystem::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

int usage(const char* why) {
    std::fprintf(stderr, "fake_riot: %s\nusage: fake_riot --matches DIR --riot-id Name#Tag [--puuid ID] [--key KEY] "
                         "[--port N] [--pki DIR] [--domain HOST] [--content-host HOST] [--content FILE] "
                         "[--ready-file FILE]\n", why);
    return 2;
}

// A reply body for a content list: a bare array becomes {"status": 200, "data": array}.
nlohmann::json content_reply(const nlohmann::json& v) {
    if (v.is_array()) return {{"status", 200}, {"data", v}};
    if (v.is_object() && !v.contains("data")) return {{"status", 200}, {"data", v}};
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt{{"--port", "0"},
                                           {"--domain", "api.riotgames.com"},
                                           {"--content-host", "valorant-api.com"},
                                           {"--content", TSD_FAKE_CONTENT_FILE}};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0 || i + 1 >= argc) return usage(("bad argument " + a).c_str());
        opt[a] = argv[++i];
    }
    if (!opt.count("--matches")) return usage("--matches is required");
    if (!opt.count("--riot-id")) return usage("--riot-id is required");
    const std::string riot_id = opt["--riot-id"];
    const auto hash = riot_id.find('#');
    if (hash == std::string::npos || hash == 0 || hash + 1 == riot_id.size())
        return usage("--riot-id must look like Name#Tag");
    const std::string name = riot_id.substr(0, hash), tag = riot_id.substr(hash + 1);

    // Block the stop signals before any thread starts, so only sigwait below receives them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        std::filesystem::path pki_dir =
            opt.count("--pki") ? std::filesystem::path(opt["--pki"]) : fakes::make_temp_dir("fake-riot-pki");
        fakes::FakeRiot fake(pki_dir, opt["--domain"], opt["--content-host"]);
        if (opt.count("--key")) fake.set_key(opt["--key"]);

        std::string puuid = opt.count("--puuid") ? opt["--puuid"] : "";
        std::string shown_name = name, shown_tag = tag;
        int served = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(opt["--matches"], ec)) {
            const auto& p = entry.path();
            if (p.extension() != ".json" || p.filename() == "index.json") continue;
            std::string text;
            if (!read_file(p, text) || !fake.add_match_text(text)) continue;
            ++served;
            if (!puuid.empty()) continue;
            auto doc = nlohmann::json::parse(text, nullptr, false);
            for (const auto& pl : doc.value("players", nlohmann::json::array())) {
                if (!pl.is_object()) continue;
                if (lower(pl.value("gameName", "")) == lower(name) && lower(pl.value("tagLine", "")) == lower(tag) &&
                    pl.contains("puuid") && pl["puuid"].is_string()) {
                    puuid = pl["puuid"].get<std::string>();
                    shown_name = pl.value("gameName", name);  // the account answers in the match's spelling
                    shown_tag = pl.value("tagLine", tag);
                    break;
                }
            }
        }
        if (ec) return usage(("cannot read " + opt["--matches"]).c_str());
        if (puuid.empty()) return usage("no match names that Riot ID; pass --puuid");
        fake.add_account({shown_name, shown_tag, puuid});

        if (!opt["--content"].empty()) {
            std::string text;
            if (!read_file(opt["--content"], text)) return usage(("cannot read " + opt["--content"]).c_str());
            auto content = nlohmann::json::parse(text, nullptr, false);
            if (!content.is_object()) return usage("the content file is not a JSON object");
            for (auto it = content.begin(); it != content.end(); ++it) fake.set_content(it.key(), content_reply(*it));
        }

        fake.start(std::stoi(opt["--port"]));
        const std::string ready = nlohmann::json{{"port", fake.port()},
                                                 {"ca", fake.pki().ca_file.string()},
                                                 {"puuid", puuid},
                                                 {"matches", served}}
                                      .dump();
        if (opt.count("--ready-file")) {
            // Through a rename, so a caller polling for the file never reads half of it.
            const std::filesystem::path file = opt["--ready-file"];
            auto tmp = file;
            tmp += ".tmp";
            {
                std::ofstream out(tmp);
                out << ready << "\n";
            }
            std::filesystem::rename(tmp, file);
        }
        std::cout << ready << std::endl;

        int sig = 0;
        sigwait(&stop_signals, &sig);
        fake.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_riot: %s\n", e.what());
        return 1;
    }
    return 0;
}
