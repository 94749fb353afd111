#pragma once
// A loopback HTTPS server for fakes of outside services, on cpp-httplib. It listens on
// 127.0.0.1 (an ephemeral port unless one is given), records every request it receives and can
// hold a handler until the server stops, for clients that must run into their time limit.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/fakes/test_tls.h"

namespace fakes {

struct RecordedRequest {
    std::string method;
    std::string host;                                 // the Host header as sent ("americas.localhost:4431")
    std::string target;                               // path and query exactly as sent, percent-escapes kept
    std::string path;                                 // decoded path
    std::multimap<std::string, std::string> headers;  // names as sent
    std::string body;

    // The first header of that name (ASCII case ignored), empty when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

class FakeHttpsServer {
public:
    explicit FakeHttpsServer(const TestPki& pki);
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    // Routes are registered here before start().
    httplib::Server& server() { return *server_; }

    // Binds 127.0.0.1:`port` (0: any free port) and serves on a thread. Throws when binding fails.
    void start(int port = 0);
    // Releases held handlers and stops; safe to call twice.
    void stop();
    int port() const { return port_; }

    std::vector<RecordedRequest> requests() const;
    void clear_requests();

    // Called from a handler: blocks until stop() (or release_held()), so the client sees no reply.
    void hold();
    void release_held();

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<RecordedRequest> requests_;
};

// The record of a request as the fakes keep it.
RecordedRequest recorded(const httplib::Request& req);

// Writes the one line a fake program announces itself with, through a rename, so a reader never
// sees it half-written.
void write_ready_file(const std::string& file, const std::string& line);

// BASE64URL(SHA-256(text)) without padding: a PKCE challenge, and how request logs name a
// credential they saw without writing it.
std::string s256(const std::string& text);

// A port on 127.0.0.1 that is closed: connections to it are refused.
int closed_port();

// A TCP listener on 127.0.0.1 that never accepts or answers: connections complete in the
// kernel's backlog and then hang, so a client's TLS handshake runs into its time limit.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace fakes
