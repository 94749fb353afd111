/*
 * Gives the tests temporary folders, file access, a view of the log, child processes and a fake
 * credential store. The log path is set once per process, on first use by a tap, and a tap then
 * remembers the log's size and later parses only what was appended. Child runs start this same
 * executable and hand back its exit code.
 */
#include "test_support.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/app_paths.h"

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, so it needs a writable
    // string, which afterwards holds the real path.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tsd-base-XXXXXX";
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken away its folder's permissions, which would block the removal. Errors
    // go into ec, since a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

namespace {
const fs::path& process_log() {
    // The static initialiser runs once, so log_path is set a single time however many taps are
    // made.
    static const fs::path path = [] {
        static TempDir dir;  // lives until the process ends
        fs::create_directories(dir / "logs");
        auto p = dir / "logs" / "app.log";
        core::log_path.set(p);
        return p;
    }();
    return path;
}
}  // namespace

LogTap::LogTap() {
    std::error_code ec;
    const auto size = fs::file_size(process_log(), ec);
    // Before the first record there is no file, and the tap starts at 0.
    start_ = ec ? 0 : size;
}

std::vector<core::Json> LogTap::records() const {
    const std::string text = read_file(process_log());
    std::vector<core::Json> out;
    // substr throws for a start beyond the end, so a log that has become shorter yields no
    // records.
    std::istringstream in(text.size() > start_ ? text.substr(start_) : std::string());
    for (std::string line; std::getline(in, line);) {
        auto j = core::parse_json(line);
        // A broken line is kept as a string so that a test can see it; the overload with a tag
        // skips it, as value works only on objects.
        out.push_back(j ? *j : core::Json("unparsable: " + line));
    }
    return out;
}

std::vector<core::Json> LogTap::records(const std::string& step) const {
    std::vector<core::Json> out;
    for (auto& r : records())
        if (r.is_object() && r.value("step", "") == step) out.push_back(r);
    return out;
}

int start_self(const std::vector<std::string>& args) {
    std::vector<std::string> storage{"/proc/self/exe"};
    storage.insert(storage.end(), args.begin(), args.end());
    // The pointers are taken once storage is complete, because a growing vector would move its
    // strings.
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return static_cast<int>(pid);
}

int wait_child(int pid) {
    // Passing on the -1 of a failed start would make waitpid wait for any child.
    if (pid <= 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_self(const std::vector<std::string>& args) { return wait_child(start_self(args)); }

std::optional<std::string> FakeSecrets::read(std::string_view service, std::string_view user) {
    ++reads;
    if (fail_read) return std::nullopt;
    auto it = entries.find({std::string(service), std::string(user)});
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

bool FakeSecrets::write(std::string_view service, std::string_view user, std::string_view secret) {
    // Counted before the failure switch is checked, so refused attempts show up too.
    ++writes;
    if (fail_write) return false;
    entries[{std::string(service), std::string(user)}] = std::string(secret);
    return true;
}

bool FakeSecrets::erase(std::string_view service, std::string_view user) {
    ++erases;
    if (fail_erase) return false;
    return entries.erase({std::string(service), std::string(user)}) > 0;
}

bool process_ended(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return true;
    // The state follows the name in parentheses, which may itself contain one: in "42 (a) b) Z"
    // the last ')' is at 8 and the state at 10.
    const auto close = text.rfind(')');
    // A zombie, or one being reaped: "X" shows for the moment between its reaping and its going.
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' || text[close + 2] == 'X';
}

}  // namespace testing_support
