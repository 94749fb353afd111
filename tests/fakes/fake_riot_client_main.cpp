// fake_riot_client: the loopback fakes of the Riot Client and of Riot's game services as one
// program, sharing the session the client fake issues. Used by end-to-end tests:
//
//   fake_riot_client --data-home DIR [--region R] [--game-name NAME] [--puuid ID] [--password TEXT]
//                    [--services-port N --pki DIR [--domain a.pvp.net] [--matches DIR]
//                     [--client-version V]] [--ready-file FILE] [--request-log FILE]
//
// The Riot Client fake listens on an ephemeral port with a self-signed certificate and writes its
// lockfile under --data-home (removed when it stops), with --password or a random password. With --services-port, the
// game services fake listens there with a certificate of a CA made fresh in --pki (ca.pem, server.pem, server.key),
// which also names the hosts of fake_riot (Riot's web API and the content API), so fake_riot can serve with it (its
// --reuse-pki). --matches is a folder of match documents in the services' dialect (gen_matches --dialect services);
// --puuid is the signed-in player's id (default: a random one); the name service names the players of those matches as
// they do. Once listening it prints one JSON line {"port", "servicesPort", "puuid", "lockfile", "matches", "password",
// "accessToken", "entitlementsToken"} (the secrets, so a test can look for them where they must not be) and writes it
// to --ready-file through a rename, then serves until SIGINT or SIGTERM.
// --request-log appends one JSON line per answered request: {"fake", "method", "host", "path",
// "status", "authSha256"}; no header value is ever written, only the s256 digest of the
// Authorization header (null when none came).
// --state-file names a JSON file {"private": <own VALORANT presence's private object or null>,
// "presences": <a whole presences reply, replacing the built one; null: the built one again>,
// "liveMatch": <the match in progress or null>} (each key optional) that is read again on every
// SIGHUP, so a test can move the game from the menus into a match and back while the program
// runs; a SIGHUP also serves the match files added to --matches since (a match just played).
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>

#include "tests/fakes/fake_game_services.h"
#include "tests/fakes/fake_riot_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

int usage(const std::string& why) {
    std::fprintf(
        stderr,
        "fake_riot_client: %s\nusage: fake_riot_client --data-home DIR [--region R] [--game-name NAME] [--puuid ID] [--password TEXT] "
        "[--services-port N --pki DIR [--domain HOST] [--matches DIR] [--client-version V]] "
        "[--ready-file FILE] [--request-log FILE] [--state-file FILE]\n",
        why.c_str());
    return 2;
}

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt{
        {"--region", "na"}, {"--domain", "a.pvp.net"}, {"--game-name", "Demo Player"}};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0 || i + 1 >= argc) return usage("bad argument " + a);
        opt[a] = argv[++i];
    }
    if (!opt.count("--data-home")) return usage("--data-home is required");
    const bool services = opt.count("--services-port") > 0;
    if (services && !opt.count("--pki")) return usage("--services-port needs --pki");

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        std::mutex log_mu;
        std::ofstream request_log;
        if (opt.count("--request-log")) {
            request_log.open(opt["--request-log"], std::ios::app);
            if (!request_log) return usage("cannot write " + opt["--request-log"]);
        }
        const auto logger = [&](const char* fake) {
            return [&, fake](const httplib::Request& req, const httplib::Response& res) {
                const json line{{"fake", fake},
                                {"method", req.method},
                                {"host", req.get_header_value("Host")},
                                {"path", req.path},
                                {"status", res.status},
                                {"authSha256", req.has_header("Authorization")
                                                   ? json(fakes::s256(req.get_header_value("Authorization")))
                                                   : json(nullptr)}};
                std::lock_guard<std::mutex> lock(log_mu);
                if (request_log) request_log << line.dump() << std::endl;
            };
        };

        fakes::FakeRiotClient client(opt["--data-home"], opt["--game-name"], opt["--puuid"]);
        if (opt.count("--password")) client.set_password(opt["--password"]);
        client.http().server().set_logger(logger("client"));
        std::unique_ptr<fakes::FakeGameServices> game;
        int served = 0;
        std::set<fs::path> read_before;
        fs::path match_dir;
        // Serves the match files of the folder not read before.
        const auto read_matches = [&](std::error_code& ec) {
            for (const auto& entry : fs::directory_iterator(match_dir, ec)) {
                std::string text;
                if (entry.path().extension() != ".json" || read_before.count(entry.path().filename()) ||
                    !read_file(entry.path(), text))
                    continue;
                read_before.insert(entry.path().filename());
                // The name service knows the players of the served matches by their names there.
                const json doc = json::parse(text, nullptr, false);
                if (doc.is_object() && doc.contains("players") && doc["players"].is_array())
                    for (const auto& p : doc["players"])
                        if (p.is_object() && p.value("subject", "") != "" && p.value("gameName", "") != "")
                            game->set_name(p["subject"], p["gameName"], p.value("tagLine", ""));
                if (game->add_match_text(std::move(text))) ++served;
            }
        };
        if (services) {
            auto names = fakes::riot_cert_names("api.riotgames.com", "valorant-api.com");
            for (const auto& n : fakes::game_service_cert_names(opt["--domain"])) names.push_back(n);
            const fakes::TestPki pki = fakes::make_test_pki(opt["--pki"], names);
            game = std::make_unique<fakes::FakeGameServices>(pki, client, opt["--region"], opt["--domain"]);
            game->http().server().set_logger(logger("services"));
            if (opt.count("--client-version")) game->set_client_version(opt["--client-version"]);
            if (opt.count("--matches")) {
                match_dir = fs::is_directory(fs::path(opt["--matches"]) / "matches")
                                ? fs::path(opt["--matches"]) / "matches"
                                : fs::path(opt["--matches"]);
                std::error_code ec;
                read_matches(ec);
                if (ec) return usage("cannot read " + match_dir.string());
            }
        }

        client.start();
        if (game) game->start(std::stoi(opt["--services-port"]));
        const std::string ready = json{{"port", client.port()},
                                       {"servicesPort", game ? game->port() : 0},
                                       {"puuid", client.puuid()},
                                       {"lockfile", client.lockfile().string()},
                                       {"matches", served},
                                       {"password", client.password()},
                                       {"accessToken", client.access_token()},
                                       {"entitlementsToken", client.entitlements_token()}}
                                      .dump();
        if (opt.count("--ready-file")) {
            const fs::path file = opt["--ready-file"];
            fs::path tmp = file;
            tmp += ".tmp";
            {
                std::ofstream out(tmp);
                out << ready << "\n";
            }
            fs::rename(tmp, file);
        }
        std::cout << ready << std::endl;

        int sig = 0;
        while (sigwait(&stop_signals, &sig) == 0 && sig == SIGHUP) {
            if (game && !match_dir.empty()) {
                std::error_code ec;
                read_matches(ec);
            }
            std::string text;
            if (!opt.count("--state-file") || !read_file(opt["--state-file"], text)) continue;
            const json state = json::parse(text, nullptr, false);
            if (!state.is_object()) continue;
            if (state.contains("private")) client.set_own_private(state["private"]);
            if (state.contains("presences")) client.set_presences_reply(state["presences"]);
            if (game && state.contains("liveMatch")) game->set_live_match(state["liveMatch"]);
        }
        if (game) game->stop();
        client.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_riot_client: %s\n", e.what());
        return 1;
    }
    return 0;
}
