// fake_update: the loopback fake of the update host as a program, for end-to-end tests:
//
//   fake_update --manifest FILE --installer FILE [--port N] [--pki DIR] [--hosts a,b]
//               [--pieces N,N,...] [--piece-delay-ms N] [--no-length] [--ready-file FILE]
//
// Serves FILE's text at every path ending in latest.json and the installer below /download/
// (see fake_update.h). Once listening it prints one JSON line {"port", "ca"} (and writes it to
// --ready-file through a rename) and serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/fakes/fake_update.h"

namespace {

namespace fs = std::filesystem;

bool read_file(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ','))
        if (!item.empty()) out.push_back(item);
    return out;
}

int usage(const std::string& why) {
    std::fprintf(stderr,
                 "fake_update: %s\nusage: fake_update --manifest FILE --installer FILE [--port N] [--pki DIR] "
                 "[--hosts a,b] [--pieces N,N] [--piece-delay-ms N] [--no-length] [--ready-file FILE]\n",
                 why.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt{{"--port", "0"}};
    bool no_length = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-length") {
            no_length = true;
            continue;
        }
        if (a.rfind("--", 0) != 0 || i + 1 >= argc) return usage("bad argument " + a);
        opt[a] = argv[++i];
    }
    std::string manifest, installer;
    if (!opt.count("--manifest") || !read_file(opt["--manifest"], manifest))
        return usage("--manifest FILE is required");
    if (!opt.count("--installer") || !read_file(opt["--installer"], installer))
        return usage("--installer FILE is required");
    fakes::InstallerServing serving;
    serving.content_length = !no_length;
    try {
        for (const auto& n : split_list(opt["--pieces"])) serving.pieces.push_back(std::stoul(n));
        if (opt.count("--piece-delay-ms"))
            serving.piece_delay = std::chrono::milliseconds(std::stoi(opt["--piece-delay-ms"]));
    } catch (const std::exception&) {
        return usage("bad number");
    }

    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        const fs::path pki_dir = opt.count("--pki") ? fs::path(opt["--pki"]) : fakes::make_temp_dir("fake-update-pki");
        fakes::FakeUpdateServer fake(pki_dir, split_list(opt["--hosts"]));
        fake.set_manifest(manifest);
        fake.set_installer(installer, serving);
        fake.start(std::stoi(opt["--port"]));
        const std::string ready = nlohmann::json{{"port", fake.port()}, {"ca", fake.pki().ca_file.string()}}.dump();
        if (opt.count("--ready-file")) fakes::write_ready_file(opt["--ready-file"], ready);
        std::cout << ready << std::endl;
        int sig = 0;
        sigwait(&stop_signals, &sig);
        fake.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake_update: %s\n", e.what());
        return 1;
    }
    return 0;
}
