#pragma once
// The loopback fake of the update host: the manifest and the installer download, served in the
// ways a release host can behave (with or without Content-Length, in pieces, slowly, a failed
// status, a body cut short, a stall) and behind redirects.
//
//   GET <any path ending in latest.json>   the manifest (status and body as set)
//   GET /download/<name>                   the installer as set, served by `Serving`
//   GET /redirect/<n>/<rest>               n redirects, the last one to /<rest>
//   GET /to-http/<rest>                    302 to http://<same host>/<rest>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/fake_https.h"

namespace fakes {

struct InstallerServing {
    int status = 200;
    bool content_length = true;                // false: chunked, no total
    std::vector<std::size_t> pieces;           // piece sizes; empty: the whole body at once
    std::chrono::milliseconds piece_delay{0};  // real time between two pieces
    bool cut_short = false;                    // announce the whole length, send half, close
    bool stall = false;                        // send nothing until the server stops
};

class FakeUpdateServer {
public:
    // The certificate names `hosts` besides localhost and 127.0.0.1.
    FakeUpdateServer(const std::filesystem::path& pki_dir, const std::vector<std::string>& hosts = {});

    void set_manifest(std::string body, int status = 200);
    // Holds manifest requests until http().release_held() or stop().
    void set_manifest_stall(bool stall);
    void set_installer(std::string bytes, InstallerServing serving = {});

    void start(int port = 0) { http_.start(port); }
    void stop() { http_.stop(); }
    int port() const { return http_.port(); }
    // "https://127.0.0.1:<port><path>"
    std::string url(const std::string& path) const;
    const TestPki& pki() const { return pki_; }
    FakeHttpsServer& http() { return http_; }
    // Requests whose path ends in latest.json, and those below /download/.
    int manifest_requests() const;
    int download_requests() const;

private:
    TestPki pki_;
    FakeHttpsServer http_;
    mutable std::mutex mu_;
    std::string manifest_;
    int manifest_status_ = 200;
    bool manifest_stall_ = false;
    std::string installer_;
    InstallerServing serving_;
};

}  // namespace fakes
