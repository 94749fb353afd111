/*
 * Runs a small tunnelling proxy on loopback: an accept thread gives each client a tunnel thread,
 * which reads the request head, connects to the named port and relays bytes. Waits for input also
 * poll the wake pipe; the destructor writes one byte that nobody reads, so the pipe stays readable
 * and every thread sees it. The accept thread alone appends to the list of tunnels, so it has to
 * be joined before that list is walked. The recorded targets are shared with callers under the
 * mutex.
 */
#include "tests/fakes/connect_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace fakes {

namespace {

constexpr std::size_t kMaxRequestHead = 8192;

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

// One send may take only part of the data, so the rest goes out in further rounds. MSG_NOSIGNAL
// makes a closed peer an error return instead of a SIGPIPE that would end the process.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Waits until `fd` or the stop pipe is readable; false once the proxy stops.
bool wait_readable(int fd, int wake) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0)
        if (errno != EINTR) return false;
    // The wake pipe wins even when `fd` is readable too. An error or hang-up on `fd` also ends the
    // wait with true, and the caller's next call on it finds out.
    return fds[1].revents == 0;
}

// The port of a "host:port" target; 0 when there is none.
int target_port(std::string_view target) {
    const auto colon = target.rfind(':');
    if (colon == std::string_view::npos) return 0;
    int port = 0;
    const char* first = target.data() + colon + 1;
    const char* last = target.data() + target.size();
    const auto [end, ec] = std::from_chars(first, last, port);
    // The digits must reach the end of the target: "localhost:4431" gives 4431, while
    // "localhost:", "localhost:44x" and "localhost:65536" give 0.
    return ec == std::errc() && end == last && port > 0 && port < 65536 ? port : 0;
}

}  // namespace

ConnectProxy::ConnectProxy() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free one; getsockname then writes the chosen port back into
    // addr.
    sockaddr_in addr = loopback(0);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        ::pipe2(wake_, O_CLOEXEC) != 0) {
        if (listen_fd_ >= 0) ::close(listen_fd_);
        throw std::runtime_error("connect proxy: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    // Started last, once the sockets and the pipe that serve uses are ready.
    thread_ = std::thread([this] { serve(); });
}

ConnectProxy::~ConnectProxy() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (std::thread& t : tunnels_) t.join();
    // Closed only after every thread has ended, so none can still be polling these descriptors.
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) ::close(fd);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::targets() const {
    std::lock_guard<std::mutex> lock(mu_);
    return targets_;
}

void ConnectProxy::serve() {
    while (wait_readable(listen_fd_, wake_[0])) {
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        tunnels_.emplace_back([this, client] { tunnel(client); });
    }
}

void ConnectProxy::tunnel(int client) {
    // The request head: "CONNECT host:port HTTP/1.1", header lines, an empty line.
    std::string head;
    std::size_t end = std::string::npos;
    char buf[16384];
    // The size is tested before each read, so the head can pass the limit by up to one buffer. A
    // client that ends or overruns without an empty line is closed with no answer.
    while (end == std::string::npos && head.size() < kMaxRequestHead && wait_readable(client, wake_[0])) {
        const ssize_t n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
        end = head.find("\r\n\r\n");
    }
    int upstream = -1;
    if (end != std::string::npos) {
        const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
        const auto sp1 = line.find(' ');
        // Without a first space this search starts at the end of the line and finds nothing, so
        // the port becomes 0 and the 405 follows.
        const auto sp2 = line.find(' ', sp1 == std::string_view::npos ? line.size() : sp1 + 1);
        const int port = sp2 == std::string_view::npos ? 0 : target_port(line.substr(sp1 + 1, sp2 - sp1 - 1));
        if (line.substr(0, sp1) == "CONNECT" && port != 0) {
            {
                std::lock_guard<std::mutex> lock(mu_);
                // Recorded before connecting, so a target that ends in a 502 is listed too.
                targets_.emplace_back(line.substr(sp1 + 1, sp2 - sp1 - 1));
            }
            upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in addr = loopback(port);
            if (upstream >= 0 && ::connect(upstream, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                ::close(upstream);
                upstream = -1;
            }
            if (upstream < 0) send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
        } else {
            send_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
        }
    }
    // Bytes read along with the head but after its empty line already belong to the tunnel, so
    // they go upstream before the relay starts.
    if (upstream >= 0 &&
        send_all(client, "HTTP/1.1 200 Connection established\r\nProxy-Agent: tsd-test-proxy\r\n\r\n") &&
        send_all(upstream, std::string_view(head).substr(end + 4))) {
        // Relays both ways until either side closes or the proxy stops.
        for (bool open = true; open;) {
            pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                open = errno == EINTR;
                continue;
            }
            if (fds[2].revents != 0) break;
            for (int i = 0; i < 2 && open; ++i) {
                if (fds[i].revents == 0) continue;
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                // Index 1 - i is the opposite end. End of stream, a receive error or a failed send
                // on one side ends both directions.
                open = n > 0 && send_all(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)));
            }
        }
    }
    if (upstream >= 0) ::close(upstream);
    ::close(client);
}

}  // namespace fakes
