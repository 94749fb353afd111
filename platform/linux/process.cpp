#include "platform/process.h"

#include "platform/fs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace platform {

int current_pid() { return static_cast<int>(::getpid()); }

std::optional<std::filesystem::path> own_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || p.empty()) return std::nullopt;
    return p;
}

std::vector<std::string> own_arguments() {
    std::string text;
    std::error_code ec;
    if (!read_whole("/proc/self/cmdline", text, ec)) return {};
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\0', start);
        args.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (!args.empty()) args.erase(args.begin());
    return args;
}

namespace {

std::mutex own_env_mutex;
std::vector<std::string> own_env;

}  // namespace

void set_own_env_default(const char* name, const char* value) {
    if (std::getenv(name)) return;
    ::setenv(name, value, 0);
    std::lock_guard<std::mutex> lock(own_env_mutex);
    own_env.emplace_back(name);
}

std::vector<std::string> own_env_names() {
    std::lock_guard<std::mutex> lock(own_env_mutex);
    return own_env;
}

std::vector<std::string> child_environment() {
    const std::vector<std::string> skip = own_env_names();
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        if (std::find(skip.begin(), skip.end(), name) == skip.end()) out.emplace_back(entry);
    }
    return out;
}

namespace {

// The error number of starting `exe` with `args` (0 on success), in `cwd` when it is not empty.
// fork and exec rather than posix_spawn, which cannot set the child's file-creation mask: the
// child gets the mask and environment this process was started with, a new session (no
// controlling terminal, not in our process group, outlives us), default signal handling whatever
// this thread blocks or ignores, null standard streams and nothing else of ours (even a
// descriptor some library opened without close-on-exec). Between fork and exec the child calls
// only async-signal-safe functions; everything it needs is made before.
int spawn_session(const std::filesystem::path& exe, const std::vector<std::string>& args,
                  const std::filesystem::path& cwd, pid_t& pid) {
    std::vector<std::string> storage;
    storage.push_back(exe.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_storage = child_environment();
    std::vector<char*> envp;
    for (auto& s : env_storage) envp.push_back(s.data());
    envp.push_back(nullptr);
    const std::string dir = cwd.string();
    const int mask = start_file_mask();

    // The child tells why exec failed through this pipe; a successful exec closes it.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    // Above the standard streams, which the child replaces.
    int report = fds[1];
    if (report <= 2) {
        report = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
        ::close(fds[1]);
        if (report < 0) {
            const int err = errno;
            ::close(fds[0]);
            return err;
        }
    }
    const pid_t child = ::fork();
    if (child < 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(report);
        return err;
    }
    if (child == 0) {
        auto fail = [report](int err) {
            while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
            }
            ::_exit(127);
        };
        sigset_t none;
        sigemptyset(&none);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::setsid() < 0) fail(errno);
        for (int fd = 0; fd <= 2; ++fd) {
            const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null < 0) fail(errno);
            if (null != fd) {
                if (::dup2(null, fd) < 0) fail(errno);
                ::close(null);
            }
        }
        if (report > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u);
        ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u);
        if (!dir.empty() && ::chdir(dir.c_str()) != 0) fail(errno);
        if (mask >= 0) ::umask(static_cast<mode_t>(mask));
        ::execve(argv[0], argv.data(), envp.data());
        fail(errno);
    }
    ::close(report);
    int err = 0;
    ssize_t n;
    do n = ::read(fds[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        // It never ran: reap it here.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return err;
    }
    pid = child;
    return 0;
}

// A background reaper keeps a child from lingering as our zombie. Without a thread for it the
// process still runs; it is only reaped when we end.
void reap_later(pid_t pid) {
    try {
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (const std::system_error&) {
    }
}

std::string error_text(int err) {
    return std::system_category().message(err) + " (os error " + std::to_string(err) + ")";
}

}  // namespace

bool spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    pid_t pid = 0;
    if (spawn_session(exe, args, {}, pid) != 0) return false;
    reap_later(pid);
    return true;
}

bool spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args, std::string& error) {
    pid_t pid = 0;
    if (const int rc = spawn_session(exe, args, {}, pid); rc != 0) {
        error = std::generic_category().message(rc);
        return false;
    }
    reap_later(pid);
    return true;
}

namespace {

struct ProcEntry {
    int pid = 0;
    int ppid = 0;
    int sid = 0;
    char state = 0;    // 'Z' once it has ended, unreaped; 'X' for the moment it is being reaped
    std::string name;  // what the process calls itself, cut by the kernel to 15 bytes
};

// The fields of /proc/<pid>/stat that matter here; the name sits in parentheses and may hold any
// character, so it ends at the last ")".
std::optional<ProcEntry> read_stat(int pid) {
    std::string text;
    std::error_code ec;
    if (!read_whole("/proc/" + std::to_string(pid) + "/stat", text, ec)) return std::nullopt;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    ProcEntry e;
    e.pid = pid;
    e.name = text.substr(open + 1, close - open - 1);
    int group = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d %d %d", &e.state, &e.ppid, &group, &e.sid) != 4)
        return std::nullopt;
    return e;
}

std::vector<ProcEntry> own_processes() {
    std::vector<ProcEntry> out;
    const uid_t me = ::getuid();
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
        if (auto e = read_stat(std::atoi(name.c_str()))) out.push_back(std::move(*e));
    }
    return out;
}

// The process's program file; empty once it has ended or for a kernel thread. A program file
// replaced while it runs (an update) reads "<path> (deleted)", which counts as the path.
std::string executable_of(int pid) {
    std::error_code ec;
    std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec) return {};
    constexpr std::string_view kDeleted = " (deleted)";
    if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    return exe;
}

// Whether the process runs the program file `name`. The executable is what counts: a process can
// give itself any short name (prctl, or argv[0] of a link), but not another executable.
bool runs_program(int pid, std::string_view name) {
    const std::string exe = executable_of(pid);
    return !exe.empty() && std::filesystem::path(exe).filename() == name;
}

// Whether the process calls itself `name` (as the kernel keeps it: at most 15 bytes) and has
// `file` among its arguments. A script started as `file` is named after it, with the interpreter
// as its executable and `file` as an argument; Wine names its process after the Windows program
// and keeps that program's path as its arguments.
bool started_from(int pid, std::string_view name, const std::filesystem::path& file) {
    const auto now = read_stat(pid);
    if (!now || now->name != name.substr(0, 15)) return false;
    std::string args;
    std::error_code ec;
    if (!read_whole("/proc/" + std::to_string(pid) + "/cmdline", args, ec)) return false;
    const std::string want = file.string();
    for (std::size_t start = 0; start < args.size();) {
        const auto end = std::min(args.find('\0', start), args.size());
        if (args.compare(start, end - start, want) == 0) return true;
        start = end + 1;
    }
    return false;
}

int open_pidfd(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool pidfd_ended(int fd, int timeout_ms = 0) {
    pollfd p{fd, POLLIN, 0};
    int n;
    do n = ::poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    return n != 0;  // readable once it has ended (unreaped too); a failed poll counts as ended
}

bool own_user(int pid) {
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == ::getuid();
}

// Processes to end, each held by a descriptor opened while the scan looked at it. What the scan
// read from /proc was the descriptor's process as long as that process had not ended by the time
// the reads were done, so the signal can never reach a process that took over its id later.
class Sweep {
public:
    Sweep() = default;
    Sweep(const Sweep&) = delete;
    Sweep& operator=(const Sweep&) = delete;
    ~Sweep() {
        for (const Target& t : targets_)
            if (t.owned) ::close(t.fd);
    }

    std::size_t size() const { return targets_.size(); }
    int pid(std::size_t i) const { return targets_[i].pid; }
    int fd(std::size_t i) const { return targets_[i].fd; }
    bool listed(int pid) const {
        return std::any_of(targets_.begin(), targets_.end(), [pid](const Target& t) { return t.pid == pid; });
    }

    // One held elsewhere (a child we started), not closed here.
    void hold(int pid, int fd) { targets_.push_back({pid, fd, false}); }

    // Opens `pid` and checks `still` against /proc after opening; nothing when that fails or the
    // process ended meanwhile.
    template <typename Check>
    void add(int pid, Check still) {
        if (pid == ::getpid() || listed(pid)) return;
        const int fd = open_pidfd(pid);
        if (fd < 0) return;
        if (!still() || pidfd_ended(fd)) {
            ::close(fd);
            return;
        }
        targets_.push_back({pid, fd, true});
    }

    // The processes of the session `sid`, which the process `leader` started (a session's
    // processes all descend from the one that made it, even once their parents are gone).
    // `ours` tells, after each read, that the id still names that leader's session.
    template <typename Ours>
    void add_session(const std::vector<ProcEntry>& all, int sid, Ours ours) {
        for (const auto& e : all) {
            if (e.sid != sid) continue;
            add(e.pid, [&] {
                auto now = read_stat(e.pid);
                return now && now->sid == sid && own_user(e.pid) && ours();
            });
        }
    }

    // The descendants of the targets from `first` on, through the parent links; a child whose
    // parent is still the target (which has not ended yet) is that target's child.
    void add_descendants(const std::vector<ProcEntry>& all, std::size_t first = 0) {
        for (std::size_t i = first; i < targets_.size(); ++i) {
            const Target parent = targets_[i];
            for (const auto& e : all) {
                if (e.ppid != parent.pid) continue;
                add(e.pid, [&] {
                    auto now = read_stat(e.pid);
                    return now && now->ppid == parent.pid && own_user(e.pid) && !pidfd_ended(parent.fd);
                });
            }
        }
    }

    // SIGKILL: at once and without letting them clean up.
    void kill_from(std::size_t first) {
        for (std::size_t i = first; i < targets_.size(); ++i)
            ::syscall(SYS_pidfd_send_signal, targets_[i].fd, SIGKILL, nullptr, 0);
    }

    // Until each has ended (an unreaped one counts) or `limit` has passed.
    void wait(std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (const Target& t : targets_) {
            for (;;) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (pidfd_ended(t.fd, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) || left.count() <= 0)
                    break;
            }
        }
    }

private:
    struct Target {
        int pid = 0;
        int fd = -1;
        bool owned = true;
    };
    std::vector<Target> targets_;
};

// Whether a process of this user other than `leader` still runs in the session `leader` made.
bool session_has_others(int leader) {
    const auto all = own_processes();
    return std::any_of(all.begin(), all.end(), [leader](const ProcEntry& e) {
        return e.sid == leader && e.pid != leader && e.state != 'Z' && e.state != 'X';
    });
}

// Scans again after each kill, for what was started between a scan and its kill.
constexpr int kSweepRounds = 4;

}  // namespace

WatchedProcess::WatchedProcess(WatchedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), fd_(std::exchange(other.fd_, -1)), reaped_(other.reaped_) {}

WatchedProcess& WatchedProcess::operator=(WatchedProcess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = std::exchange(other.pid_, -1);
        fd_ = std::exchange(other.fd_, -1);
        reaped_ = other.reaped_;
    }
    return *this;
}

WatchedProcess::~WatchedProcess() { release(); }

void WatchedProcess::release() {
    if (pid_ > 0 && !reaped_) reap_later(pid_);
    if (fd_ >= 0) ::close(fd_);
    pid_ = -1;
    fd_ = -1;
}

bool WatchedProcess::running() {
    if (fd_ < 0 || reaped_) return false;
    if (!pidfd_ended(fd_)) return true;
    // It has ended (or cannot be asked). What it started may still run in its session, whose id
    // stays its own only until it is reaped: so it is reaped once nothing is left there.
    if (session_has_others(pid_)) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) reaped_ = true;
    return false;
}

void WatchedProcess::kill(std::chrono::milliseconds limit) {
    if (fd_ < 0 || reaped_) return;
    Sweep sweep;
    sweep.hold(pid_, fd_);
    // Unreaped, it keeps its id, so the session of that id is still the one it made.
    const auto ours = [] { return true; };
    // The first scan runs while it still lives, so the parent links of its children (one that
    // left the session included) still lead to them.
    for (int round = 0; round < kSweepRounds; ++round) {
        const std::size_t before = round == 0 ? 0 : sweep.size();
        const auto all = own_processes();
        sweep.add_session(all, pid_, ours);
        sweep.add_descendants(all, before);
        if (round > 0 && sweep.size() == before) break;
        sweep.kill_from(before);
    }
    sweep.wait(limit);
}

std::optional<WatchedProcess> spawn_watched(const std::filesystem::path& exe, const std::filesystem::path& cwd,
                                            std::string& error) {
    pid_t pid = 0;
    if (const int rc = spawn_session(exe, {}, cwd, pid); rc != 0) {
        error = error_text(rc);
        return std::nullopt;
    }
    // Nothing else waits for this child, so until we reap it its id stays its own and the
    // descriptor opened here names it, even when it has already ended.
    const int fd = open_pidfd(pid);
    if (fd < 0) {
        error = error_text(errno);
        ::kill(pid, SIGKILL);
        reap_later(pid);
        return std::nullopt;
    }
    WatchedProcess child;
    child.pid_ = pid;
    child.fd_ = fd;
    return child;
}

namespace {

void kill_matching(std::string_view name, const std::filesystem::path* started_file, std::chrono::milliseconds limit) {
    const auto all = own_processes();
    const auto matches = [&](int pid) {
        return runs_program(pid, name) || (started_file && started_from(pid, name, *started_file));
    };
    Sweep sweep;
    for (const auto& e : all)
        if (matches(e.pid)) sweep.add(e.pid, [&] { return own_user(e.pid) && matches(e.pid); });
    if (started_file) {
        const std::size_t found = sweep.size();
        for (std::size_t i = 0; i < found; ++i) {
            const int pid = sweep.pid(i), fd = sweep.fd(i);
            const auto it = std::find_if(all.begin(), all.end(), [pid](const ProcEntry& e) { return e.pid == pid; });
            // Only a session it made is its own: one it merely sits in may be the user's terminal.
            // While it lives, its id names that session.
            if (it != all.end() && it->sid == pid) sweep.add_session(all, pid, [fd] { return !pidfd_ended(fd); });
        }
    }
    sweep.add_descendants(all);
    sweep.kill_from(0);
    sweep.wait(limit);
}

}  // namespace

void kill_by_name(std::string_view name, std::chrono::milliseconds limit) { kill_matching(name, nullptr, limit); }

void kill_started_program(std::string_view name, const std::filesystem::path& started_file,
                          std::chrono::milliseconds limit) {
    kill_matching(name, started_file.empty() ? nullptr : &started_file, limit);
}

std::optional<ProcessWatch> ProcessWatch::open(int pid) {
    if (pid <= 0) return std::nullopt;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return std::nullopt;
    return ProcessWatch(fd);
}

ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

ProcessWatch::~ProcessWatch() {
    if (fd_ >= 0) ::close(fd_);
}

bool ProcessWatch::wait_ended(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    const int rc = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    return rc > 0 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

namespace {

bool below(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The executable, or for a script the file named by one of the first arguments (the kernel puts
// the script's path after the interpreter and its one optional argument).
bool runs_from(int pid, const std::string& folder) {
    const std::string exe = executable_of(pid);
    if (exe.empty()) return false;
    if (below(exe, folder)) return true;
    std::string cmdline;
    std::error_code ec;
    if (!read_whole("/proc/" + std::to_string(pid) + "/cmdline", cmdline, ec)) return false;
    std::size_t start = 0;
    for (int arg = 0; arg < 3 && start < cmdline.size(); ++arg) {
        const std::size_t end = std::min(cmdline.find('\0', start), cmdline.size());
        if (below(cmdline.substr(start, end - start), folder)) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::vector<ProcessWatch> processes_running_from(const std::filesystem::path& folder) {
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
    const std::string root = (ec ? folder : canonical).string();
    const int self = current_pid();
    std::vector<ProcessWatch> found;
    for (const ProcEntry& e : own_processes()) {
        if (e.pid == self || !runs_from(e.pid, root)) continue;
        auto watch = ProcessWatch::open(e.pid);
        // Checked again once the descriptor pins the process down.
        if (watch && runs_from(e.pid, root)) found.push_back(std::move(*watch));
    }
    return found;
}

}  // namespace platform

#include <pthread.h>

namespace platform {

namespace {
struct StackCall {
    void (*fn)(void*);
    void* arg;
};
void* stack_trampoline(void* p) {
    auto* call = static_cast<StackCall*>(p);
    call->fn(call->arg);
    return nullptr;
}
}  // namespace

bool run_with_stack(std::size_t stack_bytes, void (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, stack_bytes);
    StackCall call{fn, arg};
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, stack_trampoline, &call);
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace platform
