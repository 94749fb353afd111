#include "platform/fs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

namespace platform {

namespace {
// Set at the first make_created_files_private, while the process has one thread.
std::atomic<int> start_mask{-1};
}  // namespace

void make_created_files_private() {
    const mode_t before = ::umask(077);
    int unset = -1;
    start_mask.compare_exchange_strong(unset, static_cast<int>(before));
}

int start_file_mask() { return start_mask.load(); }

namespace {

// Shortens the file open as `fd` to `size` when it is longer. Never lengthens it: another writer
// may have cut it shorter meanwhile, and a longer size would add zero bytes.
void cut_back(int fd, off_t size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= size) return;
    while (::ftruncate(fd, size) != 0 && errno == EINTR) {
    }
}

// The offset just past the last line feed before `end` (0 when there is none); -1 when the file
// shrank under the search or cannot be read.
off_t after_last_line_feed(int fd, off_t end) {
    char buf[4096];
    while (end > 0) {
        const off_t from = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
        const ssize_t n = ::pread(fd, buf, static_cast<std::size_t>(end - from), from);
        if (n < 0 && errno == EINTR) continue;
        if (n != end - from) return -1;
        for (ssize_t i = n; i > 0; --i)
            if (buf[i - 1] == '\n') return from + i;
        end = from;
    }
    return 0;
}

// Whether the file's last byte is there and is no line feed; `size` gets the file's size.
bool ends_unfinished(int fd, off_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == 0) return false;
    size = st.st_size;
    char last = '\n';
    ssize_t n;
    do {
        n = ::pread(fd, &last, 1, size - 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 && last != '\n';
}

// Cuts an unfinished last line: what a writer killed in the middle of its write, a power cut or
// an older version that kept what a short write left behind. Another process's record in the
// middle of its write looks the same for an instant, so the end must stay as it is for a moment
// before anything goes.
void cut_unfinished_line(int fd) {
    off_t size = 0;
    if (!ends_unfinished(fd, size)) return;
    const timespec pause{0, 2'000'000};
    ::nanosleep(&pause, nullptr);
    off_t now = 0;
    if (!ends_unfinished(fd, now) || now != size) return;
    const off_t keep = after_last_line_feed(fd, size);
    if (keep >= 0) cut_back(fd, keep);
}

}  // namespace

bool append_whole(const std::filesystem::path& path, std::string_view data) {
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // A file we may only write to still takes records; its end just cannot be looked at.
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    cut_unfinished_line(fd);
    // O_APPEND makes each write land at the current end, so records from two processes never merge.
    ssize_t n;
    do {
        n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    const bool whole = n == static_cast<ssize_t>(data.size());
    if (!whole && n > 0) {
        // A short write (the disk is full): the part written would begin a line that the next
        // record is glued to. It began n bytes before where the write left the file offset.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end >= n) cut_back(fd, end - n);
    }
    ::close(fd);
    return whole;
}

namespace {

// fsync, or with `data_only` fdatasync: the file's data and what is needed to read it back (its
// size), not its times.
int flush_retrying(int fd, bool data_only) {
    int r;
    do {
        r = data_only ? ::fdatasync(fd) : ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r;
}

// Makes a rename in `dir` durable. Some file systems cannot flush a folder; the rename itself
// has happened by then, so that is not a failure.
void sync_folder(const std::filesystem::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    flush_retrying(fd, false);
    ::close(fd);
}

// Creates or truncates `tmp` and writes all of `data`; the open descriptor, or -1.
int write_temp(const std::filesystem::path& tmp, std::string_view data) {
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return -1;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return fd;
}

}  // namespace

bool replace_via_temp(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view data) {
    int fd = write_temp(tmp, data);
    if (fd < 0) return false;
    // Flushed before the rename: otherwise a power cut can leave the new name on empty content.
    if (flush_retrying(fd, true) != 0) {
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) return false;
    if (::rename(tmp.c_str(), path.c_str()) != 0) return false;
    sync_folder(path.parent_path());
    return true;
}

bool replace_unflushed(const std::filesystem::path& path, const std::filesystem::path& tmp, std::string_view data) {
    int fd = write_temp(tmp, data);
    if (fd < 0) return false;
    if (::close(fd) != 0) return false;
    return ::rename(tmp.c_str(), path.c_str()) == 0;
}

bool create_private_dirs(const std::filesystem::path& dir, std::error_code& ec) {
    ec.clear();
    if (dir.empty()) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    std::filesystem::path built;
    for (const auto& part : dir) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            ec = std::error_code(errno, std::generic_category());
            return false;
        }
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return false;
    }
    return true;
}

bool read_whole(const std::filesystem::path& path, std::string& out, std::error_code& ec, std::size_t spare) {
    ec.clear();
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ec = std::error_code(errno, std::generic_category());
        return false;
    }
    struct stat st {};
    // The size is a hint: a file that grows while it is read is still read to its end.
    std::size_t want = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::size_t used = 0;
    for (;;) {
        if (out.size() < used + 1) {
            const std::size_t grown = std::max(used + 65536, want + 1);
            out.reserve(grown + spare);
            out.resize(grown);
        }
        ssize_t n = ::read(fd, out.data() + used, out.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = std::error_code(errno, std::generic_category());
            ::close(fd);
            out.clear();
            return false;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
        want = std::max(want, used * 2);
    }
    ::close(fd);
    out.resize(used);
    return true;
}

}  // namespace platform
