#pragma once
// A loopback HTTP proxy for tunnels, as a client meets one through `https_proxy`: it answers each
// "CONNECT host:port" with "200 Connection established" (and a Proxy-Agent header) and then
// relays bytes both ways until either side closes. Tunnels only ever go to 127.0.0.1, whatever
// host is named; any other request is answered "405 Method Not Allowed".
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class ConnectProxy {
public:
    // Listens on 127.0.0.1 on a free port and serves on a thread. Throws when it cannot listen.
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT", for a proxy variable.
    std::string url() const;
    // The target of each CONNECT received ("localhost:4431"), in order.
    std::vector<std::string> targets() const;

private:
    void serve();
    void tunnel(int client);

    int listen_fd_ = -1;
    int port_ = 0;
    // Readable once the proxy stops; every thread watches it.
    int wake_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> targets_;
    std::vector<std::thread> tunnels_;
};

}  // namespace fakes
