/*
 * Runs a loopback HTTPS server on its own thread and provides small helpers for hashing text,
 * announcing readiness and finding ports that refuse or ignore clients. A pre-routing hook copies
 * each request into a log before any registered route sees it. start() binds first and then hands
 * the accept loop to the thread, while stop() wakes the handlers parked in hold() before it ends
 * that loop and joins. One mutex guards both the log and the release flag the condition variable
 * waits on.
 */
#include "tests/fakes/fake_https.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fakes {

namespace {

bool iequal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A socket bound to 127.0.0.1 on a free port.
int bound_socket(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname() below reads back which one it took.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

std::string RecordedRequest::header(const std::string& name) const {
    // The multimap orders names by exact case, so find("X-Riot-Token") would miss "x-riot-token";
    // a scan that ignores case finds both.
    for (const auto& [k, v] : headers)
        if (iequal(k, name)) return v;
    return "";
}

bool RecordedRequest::has_header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequal(k, name)) return true;
    return false;
}

FakeHttpsServer::FakeHttpsServer(const TestPki& pki)
    : server_(std::make_unique<httplib::SSLServer>(pki.cert_file.c_str(), pki.key_file.c_str())) {
    if (!server_->is_valid()) throw std::runtime_error("fake server: bad certificate or key");
    server_->set_tcp_nodelay(true);  // no delayed-ACK stalls between header and body writes
    // Returning Unhandled lets normal routing go on. The hook runs before a request body is read,
    // so the recorded body of a PUT or POST is still empty here.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        RecordedRequest r = recorded(req);
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(std::move(r));
        return httplib::Server::HandlerResponse::Unhandled;
    });
}

FakeHttpsServer::~FakeHttpsServer() { stop(); }

void FakeHttpsServer::start(int port) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Without this reset, a release from an earlier stop() would let later hold() calls return
        // at once.
        released_ = false;
    }
    if (port == 0) {
        // Binding on the caller's thread means a failure throws from start() itself, and port() is
        // valid before the thread begins to listen.
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("fake server: cannot bind");
    } else {
        if (!server_->bind_to_port("127.0.0.1", port)) throw std::runtime_error("fake server: cannot bind port");
        port_ = port;
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that is already running, so wait until it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_->is_running()) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("fake server: did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FakeHttpsServer::stop() {
    // Must come first: a handler still blocked in hold() keeps its worker thread busy, and the
    // join below would wait for it forever.
    release_held();
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void FakeHttpsServer::clear_requests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
}

void FakeHttpsServer::hold() {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate absorbs spurious wakeups and lets a call that arrives after the release pass
    // straight through.
    cv_.wait(lock, [this] { return released_; });
}

void FakeHttpsServer::release_held() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Set under the mutex so that a waiter between its check and its sleep cannot miss the
        // notification.
        released_ = true;
    }
    cv_.notify_all();
}

RecordedRequest recorded(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.host = req.get_header_value("Host");
    r.target = req.target;
    r.path = req.path;
    for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
    r.body = req.body;
    return r;
}

std::string s256(const std::string& text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    // Base64 turns 32 digest bytes into 4 * 11 = 44 characters, plus the terminating NUL
    // EVP_EncodeBlock writes. The last character is one "=", so the result has 43 characters.
    unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    std::string out(reinterpret_cast<char*>(b64), static_cast<std::size_t>(EVP_EncodeBlock(b64, d, sizeof d)));
    while (!out.empty() && out.back() == '=') out.pop_back();
    for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

void write_ready_file(const std::string& file, const std::string& line) {
    const std::string tmp = file + ".tmp";
    {
        // The inner scope closes and flushes the stream before the rename makes the file visible
        // under its final name.
        std::ofstream out(tmp);
        out << line << "\n";
    }
    std::rename(tmp.c_str(), file.c_str());
}

int closed_port() {
    int port = 0;
    int fd = bound_socket(port);
    ::close(fd);
    return port;
}

SilentListener::SilentListener() {
    fd_ = bound_socket(port_);
    if (::listen(fd_, 16) != 0) {
        ::close(fd_);
        throw std::runtime_error("listen");
    }
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace fakes
