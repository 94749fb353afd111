// The event log on a full disk: the main program's and the repair tool's records are each a whole
// line or absent, in app.log and app.log.1, also while both write at once, and once there is room
// again the next records are whole lines. The disk is a small tmpfs in a mount namespace of the
// test's own (root only; skipped where the namespace cannot be made).
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/event_log.h"
#include "core/json_util.h"
#include "mender/mender_log.h"

namespace {

using core::Json;
namespace fs = std::filesystem;

constexpr int kNoNamespace = 77;

int wait_exit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `body` in a child with a mount namespace of its own and a tmpfs of `bytes` on `dir`; the
// exit code is 0 when the child's checks passed, kNoNamespace when it could not be set up.
int on_small_tmpfs(const fs::path& dir, std::size_t bytes, const std::function<void()>& body) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            ::_exit(kNoNamespace);
        body();
        std::fflush(stdout);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    return wait_exit(child);
}

// Runs `work` in a child process (which shares the caller's namespace); returns its pid.
pid_t start(const std::function<void()>& work) {
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    return pid;
}

// The two writers of the one log file, as each program writes its records.
struct Writer {
    const char* name;
    std::function<void(const fs::path& log, const std::string& step, const Json& fields)> write;
};

const Writer kMain{"main program", [](const fs::path& log, const std::string& step, const Json& fields) {
                       // log_step's own steps, on a path of the test's (the cell is set once per process).
                       const std::string line = core::format_record(step, fields, core::now_ms());
                       std::lock_guard<std::mutex> lock(core::log_file_lock());
                       core::append_record(log, line);
                   }};
// The repair tool finds the log through XDG_CONFIG_HOME, set to the tmpfs by each test.
const Writer kRepair{"repair tool", [](const fs::path&, const std::string& step, const Json& fields) {
                         mender::log_step(step, fields);
                     }};

fs::path app_log(const fs::path& home) { return home / core::kIdentifier / "logs" / "app.log"; }

// Fills the disk with `name`: the file takes every page left.
void fill(const fs::path& file) {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'f');
    std::setvbuf(f, nullptr, _IONBF, 0);
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fclose(f);
}

// Every line of the file, which must end in a line feed, parsed: a line that is not a record is
// a failure. Returns the records.
std::vector<Json> records_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    std::vector<Json> out;
    if (text.empty()) return out;
    EXPECT_EQ(text.back(), '\n') << file << " ends inside a line";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        auto rec = core::parse_json(line);
        if (!rec || !rec->is_object() || !(*rec)["step"].is_string() || !(*rec)["i"].is_number_integer()) {
            ADD_FAILURE() << file.filename() << ": not a whole record: " << line.substr(0, 300);
            continue;
        }
        out.push_back(std::move(*rec));
    }
    return out;
}

std::map<std::string, std::vector<int>> numbers_by_step(const std::vector<Json>& records) {
    std::map<std::string, std::vector<int>> out;
    for (const auto& r : records) out[r["step"].get<std::string>()].push_back(r["i"].get<int>());
    return out;
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tsd-full-disk-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        home = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home, ec);  // the tmpfs went with its namespace
    }
    void run(std::size_t bytes, const std::function<void()>& body) {
        const int rc = on_small_tmpfs(home, bytes, [&] {
            ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
            fs::create_directories(app_log(home).parent_path());
            body();
        });
        if (rc == kNoNamespace) GTEST_SKIP() << "no mount namespace with a tmpfs of its own here";
        EXPECT_EQ(rc, 0) << "the checks in the namespace failed (see above)";
    }
    fs::path home;
};

TEST_F(FullDisk, EachWriterLeavesWholeLinesAndWritesWholeOnesOnceThereIsRoom) {
    const std::string pad(80, 'p');
    for (const Writer* w : {&kMain, &kRepair}) {
        SCOPED_TRACE(w->name);
        run(64 * 1024, [&] {
            const fs::path log = app_log(home);
            for (int i = 0; i < 5; ++i) w->write(log, "test:before", {{"i", i}});
            fill(home / "filler");
            // The rest of the log's last page takes a few records, then one is cut short.
            for (int i = 0; i < 80; ++i) w->write(log, "test:full", {{"i", i}, {"pad", pad}});
            fs::remove(home / "filler");
            for (int i = 0; i < 5; ++i) w->write(log, "test:after", {{"i", i}});

            auto steps = numbers_by_step(records_of(log));
            EXPECT_EQ(steps["test:before"], (std::vector<int>{0, 1, 2, 3, 4}));
            EXPECT_EQ(steps["test:after"], (std::vector<int>{0, 1, 2, 3, 4}));
            const auto& full = steps["test:full"];
            EXPECT_LT(full.size(), 80u) << "the disk never filled";
            for (std::size_t k = 0; k < full.size(); ++k) EXPECT_EQ(full[k], static_cast<int>(k));
        });
    }
}

TEST_F(FullDisk, BothWritersAtOnceThroughARotationNeverLeaveAPartOfARecord) {
    // The main program rotates at 512 KiB; the disk fills some way into the new app.log.
    run(640 * 1024, [&] {
        const fs::path log = app_log(home);
        const fs::path older = log.string() + ".1";
        { std::ofstream(home / "filler") << std::string(32 * 1024, 'f'); }
        const std::string pad(150, 'p');
        auto both = [&](const std::string& suffix, int count) {
            std::vector<pid_t> writers;
            for (const Writer* w : {&kMain, &kRepair})
                writers.push_back(start([&, w] {
                    const std::string step = std::string(w == &kMain ? "test:main" : "test:repair") + suffix;
                    for (int i = 0; i < count; ++i) w->write(log, step, {{"i", i}, {"pad", pad}});
                }));
            for (pid_t p : writers) EXPECT_EQ(wait_exit(p), 0);
        };
        both("", 3000);  // 1.2 MB between them, twice what the disk holds
        fs::remove(home / "filler");
        both("-after", 20);

        ASSERT_TRUE(fs::exists(older)) << "no rotation";
        std::vector<Json> all = records_of(older);
        for (auto& r : records_of(log)) all.push_back(std::move(r));
        auto steps = numbers_by_step(all);
        for (const char* step : {"test:main", "test:repair", "test:main-after", "test:repair-after"}) {
            SCOPED_TRACE(step);
            const auto& numbers = steps[step];
            // Each writer's records in the order written, none twice.
            for (std::size_t k = 1; k < numbers.size(); ++k) EXPECT_LT(numbers[k - 1], numbers[k]);
        }
        EXPECT_LT(steps["test:main"].size() + steps["test:repair"].size(), 6000u) << "the disk never filled";
        // With room again both write on. A record may be lost when the two cross at a cut, but
        // hardly one in twenty.
        EXPECT_GE(steps["test:main-after"].size(), 10u);
        EXPECT_GE(steps["test:repair-after"].size(), 10u);
    });
}

}  // namespace
