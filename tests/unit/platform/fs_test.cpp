// Durable and unflushed replace, private modes and folder creation of platform/fs.h on a private folder.
#include "platform/fs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// What reached the disk, in order: "start <path>" (a write-out started), "fdatasync <path>",
// "fsync <path>" and "rename <from> <to>".
std::mutex journal_mu;
std::vector<std::string> journal;
// Off outside a test's own span, since the functions below also see calls from the rest of the
// process, such as those made while the test folder is removed.
bool recording = false;

void note(std::string event) {
    std::lock_guard<std::mutex> lock(journal_mu);
    if (recording) journal.push_back(std::move(event));
}

std::string fd_path(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    // readlink adds no end mark, so the length it returns bounds the text.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("?");
}

}  // namespace

// Defined in the test program, this is found before the C library's fsync, so calls from the code
// under test land here. RTLD_NEXT then gives the library's own, looked up once. The call is noted
// before it runs, so one that fails is in the journal too. The three functions below work the same
// way.
extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    note("fsync " + fd_path(fd));
    return real(fd);
}

extern "C" int fdatasync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
    note("fdatasync " + fd_path(fd));
    return real(fd);
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
    static auto real =
        reinterpret_cast<int (*)(int, off64_t, off64_t, unsigned int)>(dlsym(RTLD_NEXT, "sync_file_range"));
    note("start " + fd_path(fd));
    return real(fd, offset, nbytes, flags);
}

extern "C" int rename(const char* from, const char* to) {
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    note(std::string("rename ") + from + " " + to);
    return real(from, to);
}

namespace {

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tsd-platform-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        // The paths read from /proc/self/fd have their links resolved, so the folder must be in
        // that form too or the expected entries would not match.
        dir = fs::canonical(tmpl);
        std::lock_guard<std::mutex> lock(journal_mu);
        journal.clear();
        recording = true;
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(journal_mu);
            recording = false;
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::vector<std::string> recorded() {
        std::lock_guard<std::mutex> lock(journal_mu);
        return journal;
    }
    static unsigned mode_of(const fs::path& p) {
        struct stat st {};
        // The 0 for a path that stat fails on matches none of the modes the tests expect.
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    fs::path dir;
};

TEST_F(FsTest, ReplaceFlushesTheFileBeforeTheRenameAndTheFolderAfter) {
    const fs::path target = dir / "settings.json", tmp = dir / "settings.json.tmp";
    ASSERT_TRUE(platform::replace_via_temp(target, tmp, "{\"a\": 1}"));
    // The data must be on the disk before the name points to it, and the folder's flush then makes
    // the rename itself last. The whole journal is compared, so a started write-out or an extra
    // flush would fail as well.
    EXPECT_EQ(recorded(),
              (std::vector<std::string>{"fdatasync " + tmp.string(), "rename " + tmp.string() + " " + target.string(),
                                        "fsync " + dir.string()}));
    std::string back;
    std::error_code ec;
    ASSERT_TRUE(platform::read_whole(target, back, ec));
    EXPECT_EQ(back, "{\"a\": 1}");
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(FsTest, UnflushedReplaceRenamesWithoutWaitingForTheDisk) {
    const fs::path sub = dir / "sub";
    ASSERT_TRUE(fs::create_directories(sub / "busy" / "inside"));
    ASSERT_TRUE(platform::replace_via_temp(dir / "b.json", dir / "b.json.tmp", "old"));
    {
        std::lock_guard<std::mutex> lock(journal_mu);
        // Drops the flushes of setting up b.json, which was written with the durable replace.
        journal.clear();
    }
    struct File {
        fs::path path, tmp;
        std::string data;
        bool replaced;
    };
    const std::vector<File> files{
        {dir / "a.json", dir / "a.json.tmp", "{\"a\": 1}", true},
        {dir / "none" / "x.json", dir / "none" / "x.json.tmp", "no folder to write in", false},
        {dir / "b.json", dir / "b.json.tmp", "new", true},
        {sub / "c.json", sub / "c.json.tmp", std::string(300000, 'c'), true},
        {sub / "busy", sub / "busy.tmp", "a folder that is not empty is not replaced", false},
    };
    std::vector<std::string> renames;
    for (const File& f : files) {
        EXPECT_EQ(platform::replace_unflushed(f.path, f.tmp, f.data), f.replaced) << f.path;
        // The journal takes a rename before it is tried, so the one over the full folder counts
        // though it fails. Without a folder for the temporary file it does not get that far: five
        // files, four renames.
        if (fs::exists(f.tmp.parent_path())) renames.push_back("rename " + f.tmp.string() + " " + f.path.string());
    }
    EXPECT_EQ(recorded(), renames) << "no flush, no started write-out";

    for (const File& f : files) {
        if (!f.replaced) continue;
        std::string back;
        std::error_code ec;
        ASSERT_TRUE(platform::read_whole(f.path, back, ec)) << f.path;
        EXPECT_EQ(back, f.data);
        EXPECT_FALSE(fs::exists(f.tmp));
        EXPECT_EQ(mode_of(f.path), 0600u);
    }
    EXPECT_TRUE(fs::is_directory(sub / "busy"));
    EXPECT_TRUE(fs::exists(sub / "busy.tmp")) << "a temporary file not moved stays";
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next call.
void write_all(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// A short write without a full disk: the file size limit stops a write part way, as a full disk
// does, and the process ignores the signal it would otherwise get.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        old_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = before_;
        // Only the soft limit is lowered, so the destructor may raise it again without special
        // rights.
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        ::signal(SIGXFSZ, old_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    sighandler_t old_;
};

TEST_F(FsTest, AppendedLineIsWholeOrAbsentAfterAShortWrite) {
    const fs::path log = dir / "app.log";
    write_all(log, "{\"n\":1}\n");
    {
        const FileSizeLimit limit(12);  // room for 4 more bytes
        // The file holds 8 bytes, so with a limit of 12 only the first 4 of the new line fit. The
        // failed append must take these back, leaving the 8 bytes it found.
        EXPECT_FALSE(platform::append_whole(log, "{\"n\":2,\"pad\":\"xxxxxxxx\"}\n"));
        EXPECT_EQ(read_all(log), "{\"n\":1}\n");
    }
    ASSERT_TRUE(platform::append_whole(log, "{\"n\":4}\n"));
    EXPECT_EQ(read_all(log), "{\"n\":1}\n{\"n\":4}\n");
}

TEST_F(FsTest, AnUnfinishedLastLineIsCutBeforeTheNextLine) {
    struct Case {
        std::string before, after;
    };
    // What follows the last newline is cut, and with no newline that is the whole content. A
    // finished last line and an empty file lose nothing.
    const Case cases[] = {
        {"{\"n\":1}\n{\"at\":", "{\"n\":1}\nnext\n"},
        {"{\"at\":", "next\n"},
        {"{\"n\":1}\n" + std::string(5000, 'x'), "{\"n\":1}\nnext\n"},  // longer than one read back
        {"{\"n\":1}\n", "{\"n\":1}\nnext\n"},
        {"", "next\n"},
    };
    for (const auto& c : cases) {
        write_all(dir / "app.log", c.before);
        ASSERT_TRUE(platform::append_whole(dir / "app.log", "next\n"));
        EXPECT_EQ(read_all(dir / "app.log"), c.after) << c.before.substr(0, 40);
    }
}

TEST_F(FsTest, FilesWrittenAreTheOwnersOnly) {
    ::umask(022);
    // An older file that others could read becomes private when it is replaced.
    {
        // With the mask 022 the file really gets 0644, so the 0600 expected below can only come
        // from the replace: the temporary file takes the old one's place with its own mode.
        const int fd = ::open((dir / "old.json").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    ASSERT_TRUE(platform::replace_via_temp(dir / "old.json", dir / "old.json.tmp", "1"));
    ASSERT_TRUE(platform::replace_via_temp(dir / "new.json", dir / "new.json.tmp", "2"));
    ASSERT_TRUE(platform::append_whole(dir / "app.log", "line\n"));
    for (const char* name : {"old.json", "new.json", "app.log"}) EXPECT_EQ(mode_of(dir / name), 0600u) << name;
}

TEST_F(FsTest, CreatedFoldersAreTheOwnersOnlyAndExistingOnesKeepTheirMode) {
    ::umask(022);
    // 0755 passes the mask 022 unchanged. The folders made below it would get 0755 too if they
    // were created with the usual 0777, so 0700 shows a mode set on purpose.
    ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0755), 0);
    std::error_code ec;
    ASSERT_TRUE(platform::create_private_dirs(dir / "shared" / "app" / "logs", ec)) << ec.message();
    EXPECT_EQ(mode_of(dir / "shared"), 0755u);
    EXPECT_EQ(mode_of(dir / "shared" / "app"), 0700u);
    EXPECT_EQ(mode_of(dir / "shared" / "app" / "logs"), 0700u);
    EXPECT_TRUE(platform::create_private_dirs(dir / "shared" / "app", ec)) << "already there";

    ASSERT_TRUE(platform::append_whole(dir / "file", "x"));
    // A file at the path is a failure, unlike a folder that is already there; so is a path that
    // leads through a file.
    EXPECT_FALSE(platform::create_private_dirs(dir / "file", ec));
    EXPECT_FALSE(platform::create_private_dirs(dir / "file" / "below", ec));
    EXPECT_TRUE(ec);
}

}  // namespace
