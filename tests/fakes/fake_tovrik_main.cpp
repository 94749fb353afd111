// fake_tovrik: the loopback fake of the Tovrik service as a program, for desktop tests.
//
//   fake_tovrik [--port N] [--pki DIR] [--host NAME] [--email TEXT] [--grant-until VALUE]
//               [--ready-file FILE] [--report-log FILE] [--request-log FILE] [--token TEXT]
//               [--issue-token TEXT] [--name TEXT] [--manifest FILE]
//
// --host adds a name to the certificate (the service's real host, which the program under test
// routes here). --grant-until gives every account one live support grant until VALUE. --token
// makes TEXT a live session token, as if that sign-in had happened; --issue-token makes TEXT the
// token the first sign-in issues (later ones get random tokens). --name is the profile's name
// beside --email. --manifest serves FILE's text at every path ending in latest.json: the
// service's host publishes the release manifest.
// Once listening it prints one JSON line {"port", "ca", "spki"} (also written to --ready-file
// through a rename) and serves until SIGINT or SIGTERM. --report-log appends each accepted
// report body as one JSON line; --request-log one line per request {"method", "path",
// "status", "auth", "authSha256", "device"} ("auth": whether an Authorization header came, its
// value is never written, only its s256 digest, null when none came; "device": the
// X-Tovrik-Device header, null when none came).
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "tests/fakes/fake_tovrik.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "fake_tovrik: %s\nusage: fake_tovrik [--port N] [--pki DIR] [--host NAME] [--email TEXT] "
                 "[--grant-until VALUE] [--ready-file FILE] [--report-log FILE] [--request-log FILE] [--token TEXT] "
                 "[--issue-token TEXT] [--name TEXT] [--manifest FILE]\n",
                 why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt{{"--port", "0"}};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0 || i + 1 >= argc) return usage("bad argument " + a);
        opt[a] = argv[++i];
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        const fs::path pki_dir = opt.count("--pki") ? fs::path(opt["--pki"]) : fakes::make_temp_dir("fake-tovrik-pki");
        std::mutex log_mu;
        std::ofstream request_log;
        std::vector<std::string> hosts;
        if (opt.count("--host")) hosts.push_back(opt["--host"]);
        fakes::FakeTovrik fake(pki_dir, hosts);
        if (opt.count("--email"))
            fake.set_profile({{"email", opt["--email"]}, {"name", opt.count("--name") ? opt["--name"] : "Ana"}});
        if (opt.count("--manifest")) {
            std::ifstream in(opt["--manifest"], std::ios::binary);
            if (!in) return usage("cannot read " + opt["--manifest"]);
            const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            fake.http().server().Get(R"(.*latest\.json)", [text](const httplib::Request&, httplib::Response& res) {
                res.set_content(text, "application/json");
            });
        }
        if (opt.count("--grant-until"))
            fake.set_grants(json::array({{{"live", true}, {"access_until", opt["--grant-until"]}}}));
        if (opt.count("--token")) fake.accept_token(opt["--token"]);
        if (opt.count("--issue-token")) fake.set_next_token(opt["--issue-token"]);
        if (opt.count("--request-log")) {
            request_log.open(opt["--request-log"], std::ios::app);
            if (!request_log) return usage("cannot write " + opt["--request-log"]);
        }
        std::string report_log = opt.count("--report-log") ? opt["--report-log"] : "";
        std::size_t reports_written = 0;
        fake.http().server().set_logger([&](const httplib::Request& req, const httplib::Response& res) {
            std::lock_guard<std::mutex> lock(log_mu);
            if (request_log)
                request_log << json{{"method", req.method},
                                    {"path", req.path},
                                    {"status", res.status},
                                    {"auth", req.has_header("Authorization")},
                                    {"authSha256", req.has_header("Authorization")
                                                       ? json(fakes::s256(req.get_header_value("Authorization")))
                                                       : json(nullptr)},
                                    {"device", req.has_header("X-Tovrik-Device")
                                                   ? json(req.get_header_value("X-Tovrik-Device"))
                                                   : json(nullptr)}}
                                   .dump()
                            << std::endl;
            if (!report_log.empty()) {
                const auto reports = fake.reports();
                std::ofstream out(report_log, std::ios::app);
                for (; reports_written < reports.size(); ++reports_written)
                    out << reports[reports_written].dump() << "\n";
            }
        });

        fake.start(std::stoi(opt["--port"]));
        const std::string ready =
            json{{"port", fake.port()}, {"ca", fake.pki().ca_file.string()}, {"spki", fake.spki_sha256()}}.dump();
        if (opt.count("--ready-file")) fakes::write_ready_file(opt["--ready-file"], ready);
        std::cout << ready << std::endl;
        int sig = 0;
        sigwait(&stop_signals, &sig);
        fake.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_tovrik: %s\n", e.what());
        return 1;
    }
    return 0;
}
