// The single-instance slot: a Unix socket of the user's own that the first process listens on and a
// second start hands its arguments to.
#include "platform/linux/instance_slot.h"

#include <glib-unix.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/json_depth.h"

namespace platform::instance_slot {

namespace {

using Json = nlohmann::json;

struct Slot {
    std::string identifier;
    HandOverFn deliver;
    int fd = -1;
    guint watch = 0;
    std::string path;  // the slot's socket file; empty for an abstract name
    ino_t inode = 0;
};

Slot slot;

// The slot is a socket in the user's runtime folder, which only the user can reach. Without a
// usable runtime folder it is an abstract socket, which any local user can bind: there both sides
// check the other's user id, and a name held by another user is passed over.
struct SlotAddress {
    sockaddr_un addr{};
    socklen_t len = 0;
};

// The runtime folder when only this user can reach it: absolute, our own, closed to everyone else.
std::optional<std::string> private_runtime_dir() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || dir[0] != '/') return std::nullopt;
    struct stat st {};
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return std::nullopt;
    return std::string(dir);
}

std::optional<SlotAddress> path_address(const std::string& path) {
    SlotAddress a;
    a.addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(a.addr.sun_path)) return std::nullopt;
    std::memcpy(a.addr.sun_path, path.c_str(), path.size() + 1);
    a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return a;
}

SlotAddress abstract_address(const std::string& identifier, int index) {
    SlotAddress a;
    a.addr.sun_family = AF_UNIX;
    std::string name = identifier + ".instance." + std::to_string(::getuid());
    if (index > 0) name.append(".").append(std::to_string(index));
    const std::size_t n = std::min(name.size(), sizeof(a.addr.sun_path) - 2);
    std::memcpy(a.addr.sun_path + 1, name.data(), n);
    a.len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
    return a;
}

// Abstract names tried in turn when other users hold the first ones.
constexpr int kAbstractNames = 8;

bool peer_is_this_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

int listen_at(const SlotAddress& a) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0 && ::listen(fd, 8) == 0) return fd;
    ::close(fd);
    return -1;
}

enum class Peer { None, Ours, Stranger };

// Gives the hand-over message to the listener at `a` when it runs as this user.
Peer hand_over_to(const SlotAddress& a, const std::string& message) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Peer::None;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) != 0) {
        ::close(fd);
        return Peer::None;
    }
    if (!peer_is_this_user(fd)) {
        ::close(fd);
        return Peer::Stranger;
    }
    for (std::size_t sent = 0; sent < message.size();) {
        const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return Peer::Ours;
}

// A second start writes its message and closes at once. Its connection is read as the data
// arrives, so a peer that stalls never holds up the main thread; one that has not finished after
// a few seconds, or sends too much, is dropped.
constexpr std::size_t kHandOverMax = 65536;
constexpr guint kHandOverSeconds = 5;

struct HandOver {
    int fd = -1;
    guint watch = 0;
    guint timer = 0;
    std::string data;
};

void deliver_hand_over(const std::string& data) {
    Json msg = json_depth_within(data) ? Json::parse(data, nullptr, false) : Json();
    std::vector<std::string> args;
    std::string cwd;
    if (msg.is_object()) {
        if (msg.contains("args") && msg["args"].is_array())
            for (auto& a : msg["args"])
                if (a.is_string()) args.push_back(a.get<std::string>());
        if (msg.contains("cwd") && msg["cwd"].is_string()) cwd = msg["cwd"].get<std::string>();
    }
    if (slot.deliver) slot.deliver(args, cwd);
}

void free_hand_over(gpointer p) {
    auto* h = static_cast<HandOver*>(p);
    if (h->timer) g_source_remove(h->timer);
    ::close(h->fd);
    delete h;
}

gboolean on_hand_over_data(gint fd, GIOCondition, gpointer p) {
    auto* h = static_cast<HandOver*>(p);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            h->data.append(buf, static_cast<std::size_t>(n));
            if (h->data.size() > kHandOverMax) return G_SOURCE_REMOVE;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        break;  // end of the message (or a broken connection)
    }
    deliver_hand_over(h->data);
    return G_SOURCE_REMOVE;
}

gboolean on_hand_over_timeout(gpointer p) {
    auto* h = static_cast<HandOver*>(p);
    h->timer = 0;
    g_source_remove(h->watch);  // frees h
    return G_SOURCE_REMOVE;
}

gboolean on_instance_ready(gint fd, GIOCondition, gpointer) {
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return G_SOURCE_CONTINUE;
    // Only a start by the same user may hand over.
    if (!peer_is_this_user(client)) {
        ::close(client);
        return G_SOURCE_CONTINUE;
    }
    auto* h = new HandOver;
    h->fd = client;
    h->watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, client, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  on_hand_over_data, h, free_hand_over);
    h->timer = g_timeout_add_seconds(kHandOverSeconds, on_hand_over_timeout, h);
    return G_SOURCE_CONTINUE;
}

// Claims and releases of the slot file happen under this lock, so two starts at once never both
// take it and a leaving instance never removes its successor's socket. -1 when it cannot be had.
int lock_slot(const std::string& runtime_dir) {
    const std::string path = runtime_dir + "/" + slot.identifier + ".instance.lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// The socket file of the runtime folder: a live listener of ours takes the hand-over; otherwise what
// is there is left from an ended run and gives way to this process's listener.
std::optional<bool> hand_over_or_claim_file(const std::string& runtime_dir, const std::string& message) {
    const std::string path = runtime_dir + "/" + slot.identifier + ".instance";
    auto address = path_address(path);
    if (!address) return std::nullopt;
    int lock = lock_slot(runtime_dir);
    if (lock < 0) return std::nullopt;
    std::optional<bool> handed_over;
    if (hand_over_to(*address, message) == Peer::Ours) {
        handed_over = true;
    } else {
        ::unlink(path.c_str());
        int fd = listen_at(*address);
        struct stat st {};
        if (fd >= 0 && ::stat(path.c_str(), &st) == 0) {
            slot.fd = fd;
            slot.path = path;
            slot.inode = st.st_ino;
            handed_over = false;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    ::close(lock);
    return handed_over;
}

}  // namespace

// True when another instance took the hand-over; false when this process is the first (or no slot
// could be had, in which case it runs without one).
bool hand_over_or_claim(const std::string& identifier, const std::vector<std::string>& args) {
    slot.identifier = identifier;
    char cwd_buf[4096];
    const char* cwd = ::getcwd(cwd_buf, sizeof cwd_buf);
    const Json msg = {{"args", args}, {"cwd", cwd ? cwd : ""}};
    const std::string message = msg.dump(-1, ' ', false, Json::error_handler_t::replace);

    if (auto dir = private_runtime_dir())
        if (auto handed_over = hand_over_or_claim_file(*dir, message)) return *handed_over;

    const std::string& id = identifier;
    // A running instance of ours may hold any of the names, so every name is asked before one is taken.
    for (int i = 0; i < kAbstractNames; ++i)
        if (hand_over_to(abstract_address(id, i), message) == Peer::Ours) return true;
    for (int i = 0; i < kAbstractNames; ++i) {
        const SlotAddress address = abstract_address(id, i);
        if (int fd = listen_at(address); fd >= 0) {
            slot.fd = fd;
            return false;
        }
        if (hand_over_to(address, message) == Peer::Ours) return true;
    }
    return false;
}

void watch(HandOverFn deliver) {
    slot.deliver = std::move(deliver);
    if (slot.fd >= 0) slot.watch = g_unix_fd_add(slot.fd, G_IO_IN, on_instance_ready, nullptr);
}

void release() {
    if (slot.watch) g_source_remove(slot.watch);
    slot.watch = 0;
    if (slot.fd >= 0) ::close(slot.fd);
    slot.fd = -1;
    if (slot.path.empty()) return;
    // Only this run's own socket file goes: a later start may have put its own in place.
    const std::string dir = slot.path.substr(0, slot.path.rfind('/'));
    if (int lock = lock_slot(dir); lock >= 0) {
        struct stat st {};
        if (::stat(slot.path.c_str(), &st) == 0 && st.st_ino == slot.inode) ::unlink(slot.path.c_str());
        ::close(lock);
    }
    slot.path.clear();
}

}  // namespace platform::instance_slot
