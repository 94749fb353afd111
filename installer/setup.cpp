#include "installer/setup.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/text.h"

namespace setup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgram = "tovrik-sightdeck";
constexpr const char* kRepairTool = "tovrik-mender";
constexpr const char* kIdentifier = "net.tovrik.sightdeck";
// Beside the program folder: the lock one setup program at a time holds, and the staging folders
// (mkdtemp's six characters after the prefix; ".old" after them for an old version moved aside).
constexpr const char* kLockName = ".tovrik-sightdeck.lock";
constexpr std::string_view kStagePrefix = ".tovrik-sightdeck-";
constexpr std::string_view kAsideSuffix = ".old";

std::string system_error(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string join(std::string a, const std::string& b) {
    if (a.empty()) return b;
    if (!b.empty()) a += "; " + b;
    return a;
}

// Closes a descriptor when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// A new file below a folder we made: never an existing one, never through a link. A failure names
// its cause: the system's for a write, the content's own for content that cannot be read.
std::string write_new_file(const fs::path& path, unsigned mode,
                           const std::function<std::string(const Sink&)>& content) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.fd < 0) return system_error("cannot create " + path.string(), errno);
    int write_error = 0;
    const std::string read_error = content([&](std::string_view piece) {
        errno = 0;
        if (write_all(fd.fd, piece)) return true;
        write_error = errno != 0 ? errno : EIO;
        return false;
    });
    if (write_error != 0) return system_error("cannot write " + path.string(), write_error);
    if (!read_error.empty()) return read_error;
    // The mode as the payload has it, whatever the file-creation mask.
    if (::fchmod(fd.fd, mode) != 0 || ::fsync(fd.fd) != 0) return system_error("cannot finish " + path.string(), errno);
    const int fdnum = fd.fd;
    fd.fd = -1;
    if (::close(fdnum) != 0) return system_error("cannot finish " + path.string(), errno);
    return "";
}

// Replaces `path` with `text` through a temporary file beside it and a rename.
std::string replace_file(const fs::path& path, std::string_view text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return "cannot create " + path.parent_path().string() + ": " + ec.message();
    const fs::path tmp = path.string() + ".tmp";
    fs::remove(tmp, ec);
    if (auto error = write_new_file(tmp, 0644,
                                    [&](const Sink& sink) {
                                        sink(text);
                                        return std::string();
                                    });
        !error.empty())
        return error;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        fs::remove(tmp, ec);
        return system_error("cannot replace " + path.string(), err);
    }
    return "";
}

std::string read_file(const fs::path& path, std::string& out) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0) return system_error("cannot read " + path.string(), errno);
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return system_error("cannot read " + path.string(), errno);
        if (n == 0) return "";
        out.append(buf, static_cast<std::size_t>(n));
    }
}

bool exchange(const fs::path& a, const fs::path& b) {
#ifdef TSD_SETUP_HOOKS
    if (hooks::no_exchange) {
        errno = EINVAL;
        return false;
    }
#endif
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

void reached([[maybe_unused]] std::string_view step) {
#ifdef TSD_SETUP_HOOKS
    if (hooks::step) hooks::step(step);
#endif
}

// The old and the new program folder trade places in one step where the file system can; else
// the old one is moved aside first and put back when the new one cannot take its place (or, after
// a kill between the two, by the next setup program: see `put_back`).
std::string swap_in(const fs::path& stage, const fs::path& target, bool target_exists) {
    if (!target_exists) {
        if (::rename(stage.c_str(), target.c_str()) != 0) return system_error("cannot put the program in place", errno);
        return "";
    }
    if (exchange(stage, target)) return "";
    if (errno != EINVAL && errno != ENOSYS) return system_error("cannot put the program in place", errno);
    const fs::path aside = stage.string() + std::string(kAsideSuffix);
    if (::rename(target.c_str(), aside.c_str()) != 0) return system_error("cannot move the old program aside", errno);
    reached("aside");
    if (::rename(stage.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::rename(aside.c_str(), target.c_str());
        return system_error("cannot put the program in place", err);
    }
    reached("in");
    // What is left at `stage` is the old folder, removed by the caller.
    ::rename(aside.c_str(), stage.c_str());
    return "";
}

// Holds the lock on `parent` in `lock`, waiting while another setup program holds it. The lock
// file stays: one removed under a holder would let the next setup program lock a new one at once.
std::string take_lock(const fs::path& parent, Fd& lock) {
    lock.fd = ::open((parent / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    int rc = lock.fd < 0 ? -1 : ::flock(lock.fd, LOCK_EX);
    while (rc != 0 && errno == EINTR && lock.fd >= 0) rc = ::flock(lock.fd, LOCK_EX);
    return rc == 0 ? "" : system_error("cannot lock " + parent.string(), errno);
}

bool staging_name(std::string_view name) {
    if (!name.starts_with(kStagePrefix)) return false;
    name.remove_prefix(kStagePrefix.size());
    if (name.ends_with(kAsideSuffix)) name.remove_suffix(kAsideSuffix.size());
    return name.size() == 6 && std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(c & 0xff); });
}

// The staging folders beside the program folder (folders only: mkdtemp makes nothing else).
std::vector<fs::path> staging_folders(const fs::path& parent) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (staging_name(it->path().filename().string()) && fs::is_directory(it->symlink_status(ignored)))
            out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void make_writable(const fs::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    ::chmod(dir.c_str(), (st.st_mode & 07777) | S_IRWXU);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) make_writable(it->path());
}

// Removes a folder of ours; one left read-only (as a restored backup leaves it) all the same.
std::string remove_folder(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) {
        make_writable(path);
        ec.clear();
        fs::remove_all(path, ec);
    }
    return ec ? "cannot remove " + path.string() + ": " + ec.message() : "";
}

// With the lock held: where there is no program folder, an old version a setup program moved
// aside before it was stopped goes back. The install it was part of did not finish, so the
// version it replaced is the installation, as after a stop before the swap.
std::string put_back(const Layout& layout) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(layout.program_dir, ec)) || ec == std::errc::not_a_directory) return "";
    for (const fs::path& folder : staging_folders(layout.program_dir.parent_path())) {
        if (!folder.filename().string().ends_with(kAsideSuffix) || !fs::is_regular_file(folder / kProgram, ec))
            continue;
        if (::rename(folder.c_str(), layout.program_dir.c_str()) != 0)
            return system_error("cannot put the installed version back from " + folder.string(), errno);
        return "";
    }
    return "";
}

// With the lock held no other setup program is at work, so every staging folder is a stopped
// one's: the version it set aside goes back, the rest goes. What could not be removed is told.
std::string tidy(const Layout& layout) {
    std::string problems = put_back(layout);
    std::error_code ec;
    const bool have_one = fs::exists(fs::symlink_status(layout.program_dir, ec));
    for (const fs::path& folder : staging_folders(layout.program_dir.parent_path())) {
        // Without a program folder, a version that could not be put back is all there is.
        if (!have_one && folder.filename().string().ends_with(kAsideSuffix)) continue;
        problems = join(std::move(problems), remove_folder(folder));
    }
    return problems;
}

// Ours: a link to the program folder's program, written by us (absolute) or by `cmake --install`
// (relative).
bool launcher_is_ours(const fs::path& launcher, const fs::path& program) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(launcher, ec))) return false;
    const fs::path to = fs::read_symlink(launcher, ec);
    return !ec && (launcher.parent_path() / to).lexically_normal() == program.lexically_normal();
}

// The launcher is a link to the program, replaced in one rename; a file of another kind there, or
// a link elsewhere, is not ours and is left alone.
std::string place_launcher(const fs::path& launcher, const fs::path& program) {
    std::error_code ec;
    const auto status = fs::symlink_status(launcher, ec);
    if (!ec && fs::exists(status) && !launcher_is_ours(launcher, program))
        return launcher.string() + " is not the program's launcher; it was left alone";
    fs::create_directories(launcher.parent_path(), ec);
    if (ec) return "cannot create " + launcher.parent_path().string() + ": " + ec.message();
    const fs::path tmp = launcher.string() + ".tmp";
    fs::remove(tmp, ec);
    if (::symlink(program.c_str(), tmp.c_str()) != 0) return system_error("cannot create " + tmp.string(), errno);
    if (::rename(tmp.c_str(), launcher.c_str()) != 0) {
        const int err = errno;
        fs::remove(tmp, ec);
        return system_error("cannot replace " + launcher.string(), err);
    }
    return "";
}

// A path for a message, which must be text: bytes that are not are shown as "?".
std::string printable(const std::string& path) {
    if (platform::utf8_valid(path)) return path;
    std::string out = path;
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return out;
}

fs::path theme_icon_path(const Layout& layout, const ThemeIcon& icon) {
    return layout.icon_theme / icon.size / "apps" / (std::string(kIdentifier) + ".png");
}

}  // namespace

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "/S") out.mode = Mode::Quiet;
        else if (a == "/P") out.mode = Mode::Passive;
        else if (a == "/R") out.run = true;
        else if (a == "/UPDATE") out.update = true;
        else if (a == "/REMOVE") out.remove = true;
        else if (a == "/PURGE") out.purge = true;
        else if (a == "/ARGS") {
            out.program_args.assign(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else {
            out.error = "unknown argument: " + a;
            return out;
        }
    }
    if (out.purge && !out.remove) out.error = "/PURGE goes with /REMOVE";
    else if (out.remove && (out.update || out.run)) out.error = "/REMOVE goes with neither /UPDATE nor /R";
    return out;
}

Layout user_layout(const fs::path& home, const fs::path& data_home) {
    Layout l;
    l.program_dir = home / ".local" / "lib" / kProgram;
    l.launcher = home / ".local" / "bin" / kProgram;
    l.desktop_entry = data_home / "applications" / (std::string(kIdentifier) + ".desktop");
    l.icon_theme = data_home / "icons" / "hicolor";
    return l;
}

const std::vector<ThemeIcon>& theme_icons() {
    static const std::vector<ThemeIcon> icons = {
        {"32x32.png", "32x32"}, {"128x128.png", "128x128"}, {"128x128@2x.png", "256x256"}};
    return icons;
}

std::string desktop_exec_arg(const std::string& exe) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string arg;
    const bool quote = exe.find_first_of(kReserved) != std::string::npos;
    for (char c : exe) {
        if (c == '%') arg += "%%";  // a field code otherwise
        else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) arg += std::string("\\") + c;
        else arg += c;
    }
    if (quote) arg = "\"" + arg + "\"";
    // The key's value is a string: its own escapes over the argument's.
    return desktop_string(arg);
}

std::string desktop_string(const std::string& text) {
    std::string value;
    for (char c : text) {
        if (c == '\\') value += "\\\\";
        else if (c == '\n') value += "\\n";
        else if (c == '\t') value += "\\t";
        else if (c == '\r') value += "\\r";
        else value += c;
    }
    return value;
}

std::optional<std::string> desktop_entry_for(std::string_view text, const fs::path& launcher) {
    if (launcher.string().find('%') != std::string::npos || !platform::utf8_valid(launcher.string()))
        return std::nullopt;
    const std::string exec = desktop_exec_arg(launcher.string());
    std::string out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with("Exec=")) out += "Exec=" + exec;
        else if (line.starts_with("TryExec=")) out += "TryExec=" + desktop_string(launcher.string());  // a plain path
        else out += line;
        out += '\n';
    }
    return out;
}

bool safe_entry_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return false;
    if (name.back() == '/') name.remove_suffix(1);
    while (!name.empty()) {
        const auto end = name.find('/');
        const std::string_view part = name.substr(0, end);
        if (part.empty() || part == "." || part == "..") return false;
        name = end == std::string_view::npos ? std::string_view() : name.substr(end + 1);
    }
    return true;
}

bool installed(const Layout& layout) {
    std::error_code ec;
    return fs::is_regular_file(layout.program_dir / kProgram, ec);
}

Outcome install(const Layout& layout, const std::vector<PayloadEntry>& payload, const std::string& desktop_text,
                const Progress& progress) {
    const fs::path parent = layout.program_dir.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return {false, "cannot create " + parent.string() + ": " + ec.message()};
    // One installer at a time in these folders.
    Fd lock(-1);
    if (auto error = take_lock(parent, lock); !error.empty()) return {false, error};
    const std::string leftovers = tidy(layout);

    std::string templ = (parent / std::string(kStagePrefix)).string() + "XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr)
        return {false, join(system_error("cannot create a folder in " + parent.string(), errno), leftovers)};
    const fs::path stage(templ);
    auto fail = [&](const std::string& error) {
        return Outcome{false, join(join(error, remove_folder(stage)), leftovers)};
    };
    ::chmod(stage.c_str(), 0755);

    std::size_t done = 0;
    for (const PayloadEntry& entry : payload) {
        if (!safe_entry_name(entry.name)) return fail("the installer holds a file it may not write: " + entry.name);
        const fs::path target = stage / fs::path(entry.name).relative_path();
        fs::create_directories(entry.folder ? target : target.parent_path(), ec);
        if (ec) return fail("cannot create " + target.string() + ": " + ec.message());
        if (!entry.folder)
            if (auto error = write_new_file(target, entry.mode & 0755, entry.read); !error.empty()) return fail(error);
        ++done;
        if (progress) progress(static_cast<int>(done * 80 / payload.size()), entry.name);
    }
    for (const char* program : {kProgram, kRepairTool}) {
        struct stat st {};
        if (::lstat((stage / program).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0)
            return fail(std::string("this installer is damaged: it holds no program file ") + program);
    }

    const bool had_one = fs::exists(fs::symlink_status(layout.program_dir, ec));
    const fs::path old_snapkey = layout.program_dir / "snapkey";
    if (had_one && fs::is_directory(old_snapkey, ec) && !fs::exists(stage / "snapkey", ec)) {
        // The player's SnapKey sits in the program folder: it stays with the new version.
        fs::copy(old_snapkey, stage / "snapkey", fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) return fail("cannot keep " + old_snapkey.string() + ": " + ec.message());
    }
    if (progress) progress(85, "program folder");
    if (auto error = swap_in(stage, layout.program_dir, had_one); !error.empty()) return fail(error);
    // The old version, now at the staging name.
    std::string problems = join(leftovers, had_one ? remove_folder(stage) : "");

    // The new version is in place; what follows only makes it easy to find.
    auto note = [&](const std::string& error) { problems = join(std::move(problems), error); };
    note(place_launcher(layout.launcher, layout.program_dir / kProgram));
    for (const ThemeIcon& icon : theme_icons()) {
        std::string png;
        std::string error = read_file(layout.program_dir / "icons" / icon.file, png);
        if (error.empty()) error = replace_file(theme_icon_path(layout, icon), png);
        note(error);
    }
    // The theme's folder changes, so the desktop looks at its icons again.
    ::utimensat(AT_FDCWD, layout.icon_theme.c_str(), nullptr, 0);
    if (const auto entry = desktop_entry_for(desktop_text, layout.launcher)) {
        note(replace_file(layout.desktop_entry, *entry));
    } else {
        // An entry the menu cannot start is worse than none; one left from before is as dead.
        fs::remove(layout.desktop_entry, ec);
        note("no menu entry was made, as the path of the program holds a \"%\" or is not UTF-8 text; start it with " +
             printable(layout.launcher.string()));
    }
    if (progress) progress(100, "done");
    return {true, problems};
}

std::string recover(const Layout& layout) {
    const fs::path parent = layout.program_dir.parent_path();
    std::error_code ec;
    if (!fs::is_directory(parent, ec)) return "";
    Fd lock(-1);
    if (auto error = take_lock(parent, lock); !error.empty()) return error;
    return put_back(layout);
}

Removal remove(const Layout& layout) {
    Removal out;
    const fs::path parent = layout.program_dir.parent_path();
    std::error_code ec;
    // Without the parent folder no install has begun; else the one at work finishes first.
    Fd lock(-1);
    if (fs::is_directory(parent, ec)) {
        if (auto error = take_lock(parent, lock); !error.empty()) return {false, error};
        out.error = tidy(layout);
    }
    auto gone = [&](const fs::path& path, bool folder) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(path, ec))) return;
        out.found = true;
        std::string error;
        if (folder) error = remove_folder(path);
        else if (!fs::remove(path, ec) && ec) error = "cannot remove " + path.string() + ": " + ec.message();
        out.error = join(std::move(out.error), error);
    };
    if (launcher_is_ours(layout.launcher, layout.program_dir / kProgram)) gone(layout.launcher, false);
    gone(layout.desktop_entry, false);
    for (const ThemeIcon& icon : theme_icons()) gone(theme_icon_path(layout, icon), false);
    gone(layout.program_dir, true);
    return out;
}

}  // namespace setup
