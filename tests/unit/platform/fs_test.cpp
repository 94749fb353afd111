// Durable replace, private modes and folder creation of platform/fs.h on a private folder.
#include "platform/fs.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// What reached the disk, in order: "fsync <path>" and "rename <from> <to>".
std::mutex journal_mu;
std::vector<std::string> journal;
bool recording = false;

void note(std::string event) {
    std::lock_guard<std::mutex> lock(journal_mu);
    if (recording) journal.push_back(std::move(event));
}

std::string fd_path(int fd) {
    char buf[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("?");
}

}  // namespace

extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    note("fsync " + fd_path(fd));
    return real(fd);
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
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    fs::path dir;
};

TEST_F(FsTest, ReplaceFlushesTheFileBeforeTheRenameAndTheFolderAfter) {
    const fs::path target = dir / "settings.json", tmp = dir / "settings.json.tmp";
    ASSERT_TRUE(platform::replace_via_temp(target, tmp, "{\"a\": 1}"));
    EXPECT_EQ(recorded(), (std::vector<std::string>{"fsync " + tmp.string(),
                                                    "rename " + tmp.string() + " " + target.string(),
                                                    "fsync " + dir.string()}));
    std::string back;
    std::error_code ec;
    ASSERT_TRUE(platform::read_whole(target, back, ec));
    EXPECT_EQ(back, "{\"a\": 1}");
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(FsTest, FilesWrittenAreTheOwnersOnly) {
    ::umask(022);
    // An older file that others could read becomes private when it is replaced.
    {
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
    ASSERT_EQ(::mkdir((dir / "shared").c_str(), 0755), 0);
    std::error_code ec;
    ASSERT_TRUE(platform::create_private_dirs(dir / "shared" / "app" / "logs", ec)) << ec.message();
    EXPECT_EQ(mode_of(dir / "shared"), 0755u);
    EXPECT_EQ(mode_of(dir / "shared" / "app"), 0700u);
    EXPECT_EQ(mode_of(dir / "shared" / "app" / "logs"), 0700u);
    EXPECT_TRUE(platform::create_private_dirs(dir / "shared" / "app", ec)) << "already there";

    ASSERT_TRUE(platform::append_whole(dir / "file", "x"));
    EXPECT_FALSE(platform::create_private_dirs(dir / "file", ec));
    EXPECT_FALSE(platform::create_private_dirs(dir / "file" / "below", ec));
    EXPECT_TRUE(ec);
}

}  // namespace
