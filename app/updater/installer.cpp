/*
 * Turns a downloaded update into a setup program that can be started, and clears away the folders
 * of earlier updates. The kind of a file is told from its first bytes alone: a program is used
 * where it lies, a zip archive is searched for its first program, and other kinds are refused with
 * a message. The extracted copy is created exclusively, limited in size and deleted if it is
 * incomplete. Cleanup leaves a folder alone while a program still runs from it.
 */
#include "app/updater/installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/fs.h"
#include "platform/process.h"

namespace app {

namespace {

// Split in two because a hex escape takes every hex digit that follows, and the E of ELF is one.
// None of these signatures holds a zero byte, which would cut short a view built from a literal.
constexpr std::string_view kElf =
    "\x7f"
    "ELF";
constexpr std::string_view kZip = "PK\x03\x04";
constexpr std::string_view kEmptyZip = "PK\x05\x06";
constexpr std::string_view kCompoundFile = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// substr stops at the end of `s`, so a head shorter than the prefix simply does not match.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// write may take only part of the data, so the loop goes on from where it stopped. An interrupted
// call is repeated; a result of 0 counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

using ZipPtr = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ZipFilePtr = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// Copies one entry to `target` (created exclusively), refusing more than `max_bytes`.
bool extract_entry(zip_t* archive, zip_uint64_t index, const std::filesystem::path& target, std::uintmax_t max_bytes) {
    // Opened before the target is created, so an unreadable entry leaves no file behind.
    ZipFilePtr entry(zip_fopen_index(archive, index, 0), zip_fclose);
    if (!entry) return false;
    const int fd = create_private_file(target);
    if (fd < 0) return false;
    std::array<char, 1 << 16> buf{};
    std::uintmax_t total = 0;
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buf.data(), buf.size());
        if (n < 0) ok = false;
        if (n <= 0) break;
        total += static_cast<std::uintmax_t>(n);
        // Counts the bytes really unpacked, not the size the archive states, and checks before
        // writing. With a limit of 100000, a first chunk of 65536 is written and a second full
        // one, making 131072, is refused. Exactly max_bytes is accepted.
        if (total > max_bytes || !write_all(fd, buf.data(), static_cast<std::size_t>(n))) {
            ok = false;
            break;
        }
    }
    // close comes first in the condition so that it runs after a failure too; its own error also
    // makes the copy fail.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(target, ec);
    }
    return ok;
}

}  // namespace

InstallerKind installer_kind(std::string_view head) {
    if (starts_with(head, kElf)) {
        // e_type at offset 16 (little endian): an executable or a position-independent one.
        if (head.size() >= 18) {
            // Bytes 03 00 give 3, a setup program; 01 00 give 1, which is Unknown. The unsigned
            // casts keep a byte above 127 from turning negative.
            const int type = static_cast<unsigned char>(head[16]) | (static_cast<unsigned char>(head[17]) << 8);
            if (type == 2 || type == 3) return InstallerKind::SetupProgram;
            return InstallerKind::Unknown;
        }
        return InstallerKind::Unknown;
    }
    if (starts_with(head, "#!")) return InstallerKind::SetupProgram;
    if (starts_with(head, kZip) || starts_with(head, kEmptyZip)) return InstallerKind::ZipArchive;
    if (starts_with(head, "MZ")) return InstallerKind::WindowsExecutable;
    if (starts_with(head, kCompoundFile)) return InstallerKind::WindowsInstaller;
    return InstallerKind::Unknown;
}

std::vector<std::string> setup_program_args(const std::vector<std::string>& own_args) {
    std::vector<std::string> args = {"/P", "/R", "/UPDATE", "/ARGS"};
    args.insert(args.end(), own_args.begin(), own_args.end());
    return args;
}

std::optional<std::filesystem::path> make_private_folder(const std::filesystem::path& parent) {
    std::error_code ec;
    platform::create_private_dirs(parent, ec);
    // mkdtemp replaces the X characters in place, so it needs this writable string, which then
    // holds the real name. If the parent could not be created, mkdtemp fails and the result is
    // nullopt.
    std::string templ = (parent / "update-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return std::nullopt;
    return std::filesystem::path(templ);
}

std::size_t remove_finished_updates(const std::filesystem::path& parent, std::filesystem::file_time_type before,
                                    std::chrono::milliseconds wait) {
    // One deadline for all folders: with 60 seconds, an installer that takes 45 leaves 15 for the
    // next, and later ones are asked with 0.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::size_t removed = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with("update-")) continue;
        // Separate from `ec`, which ends the loop: trouble with one folder only skips that folder.
        std::error_code entry_ec;
        // is_directory follows links, so a link to a folder has to be ruled out separately.
        if (!it->is_directory(entry_ec) || it->is_symlink(entry_ec)) continue;
        const auto changed = std::filesystem::last_write_time(it->path(), entry_ec);
        if (entry_ec || changed >= before) continue;
        bool running = false;
        for (platform::ProcessWatch& installer : platform::processes_running_from(it->path())) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (!installer.wait_ended(static_cast<int>(std::max<std::int64_t>(0, left.count())))) running = true;
        }
        if (running) continue;
        // remove_all reports failure as the largest uintmax_t value; a folder only partly removed
        // is not counted.
        if (std::filesystem::remove_all(it->path(), entry_ec) != static_cast<std::uintmax_t>(-1) && !entry_ec)
            ++removed;
    }
    return removed;
}

int create_private_file(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor from passing to a program started meanwhile.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

SetupProgram find_setup_program(const std::filesystem::path& download, const std::filesystem::path& folder,
                                std::uintmax_t max_bytes) {
    SetupProgram out;
    std::string head(kInstallerHeadBytes, '\0');
    {
        const int fd = ::open(download.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return {std::nullopt, "the downloaded update cannot be read"};
        const ssize_t n = ::read(fd, head.data(), head.size());
        ::close(fd);
        // Cut to the bytes really read, so padding zeros are not judged; a failed read leaves an
        // empty head, which is Unknown.
        head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    switch (installer_kind(head)) {
        // The download is returned in place; max_bytes applies only to entries copied from an
        // archive.
        case InstallerKind::SetupProgram: out.path = download; return out;
        case InstallerKind::WindowsExecutable: return {std::nullopt, "the update is a Windows program"};
        case InstallerKind::WindowsInstaller: return {std::nullopt, "the update is a Windows Installer package"};
        case InstallerKind::Unknown: return {std::nullopt, "the update is not an installer"};
        case InstallerKind::ZipArchive: break;
    }
    int zerr = 0;
    // zip_discard closes the archive without writing changes, which suits one that is only read.
    ZipPtr archive(zip_open(download.c_str(), ZIP_RDONLY, &zerr), zip_discard);
    if (!archive) return {std::nullopt, "the update archive cannot be opened"};
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.get(), index, 0, &st) != 0) continue;
        if ((st.valid & ZIP_STAT_NAME) && st.name && std::strlen(st.name) > 0 &&
            st.name[std::strlen(st.name) - 1] == '/')
            continue;  // a folder
        ZipFilePtr entry(zip_fopen_index(archive.get(), index, 0), zip_fclose);
        if (!entry) continue;
        std::string entry_head(kInstallerHeadBytes, '\0');
        const zip_int64_t n = zip_fread(entry.get(), entry_head.data(), entry_head.size());
        entry_head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        // A zip inside the archive is skipped too, not searched.
        if (installer_kind(entry_head) != InstallerKind::SetupProgram) continue;
        const auto target = folder / "setup";
        // extract_entry opens the entry anew, so the copy starts at its first byte although the
        // head was already read here. A failure ends the search; later entries are not tried.
        if (!extract_entry(archive.get(), index, target, max_bytes))
            return {std::nullopt, "the installer cannot be taken from the update archive"};
        out.path = target;
        return out;
    }
    return {std::nullopt, "the update archive holds no installer"};
}

}  // namespace app
