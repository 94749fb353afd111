/*
 * Tests small start-up helpers directly and whole start-up sequences in child processes. main()
 * picks the role: with a --child- option the program plays one scenario on the given app folder,
 * otherwise it runs the tests. The parent waits for the child to end, then judges it by its exit
 * code and by the log and run-state.json it left behind. Checks that are only possible midway,
 * before a later step overwrites the state, are made inside the child and reported as distinct
 * exit codes.
 */
#include "app/startup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <thread>

#include "../core/test_support.h"
#include "core/app_paths.h"
#include "core/run_state.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawn so that the child
// inherits the environment.
extern char** environ;

using core::Json;
using testing_support::read_file;
using testing_support::read_lines;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

TEST(PreviousRun, OnlyAnUnfinishedPhaseIsReported) {
    struct Case {
        const char* text;
        std::optional<Json> fields;
    };
    // Only "starting" and "ready" count, spelled exactly so. A missing version is reported as null
    // and an odd one is passed on unchanged. Text that is empty, cut off or not an object gives no
    // result and does not throw.
    const std::vector<Case> cases = {
        {R"({"phase":"starting","version":"0.2.3"})", Json{{"phase", "starting"}, {"version", "0.2.3"}}},
        {R"({"phase":"ready"})", Json{{"phase", "ready"}, {"version", nullptr}}},
        {R"({"phase":"ready","version":{"odd":1}})", Json{{"phase", "ready"}, {"version", {{"odd", 1}}}}},
        {R"({"phase":"exiting","version":"0.2.4"})", std::nullopt},
        {R"({"phase":"updating"})", std::nullopt},
        {R"({"phase":"Ready"})", std::nullopt},
        {R"({"phase":1})", std::nullopt},
        {R"(["ready"])", std::nullopt},
        {"", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(app::previous_run_fields(c.text), c.fields) << c.text;
}

TEST(PanicPlace, FileNameAfterTheLastSeparator) {
    EXPECT_EQ(app::panic_place("src/core/startup.cpp", 12), "startup.cpp:12");
    EXPECT_EQ(app::panic_place("C:\\src\\main.rs", 3), "main.rs:3");
    EXPECT_EQ(app::panic_place("plain.cpp", 1), "plain.cpp:1");
}

// The once-set cells of start-up can be fixed once per process, so each scenario runs in a child:
// a copy of this program in a folder of its own, where no repair tool sits beside it.
namespace {

struct Child {
    int pid = -1;
    int code = -1;  // exit code, -1 when it did not exit normally
};

// Blocks until the child has ended, so its files are complete when this returns. A second call
// with the same folder reuses the program already placed there.
Child run_child(const TempDir& dir, const std::vector<std::string>& args) {
    const fs::path exe = dir / "bin" / "app_tests";
    std::error_code ec;
    if (!fs::exists(exe, ec)) {
        fs::create_directories(exe.parent_path());
        fs::create_hard_link("/proc/self/exe", exe, ec);
        // Used when the link cannot be made, for instance across file systems. The symlink is
        // resolved first to get the real path of the program, and a failed copy throws.
        if (ec) fs::copy_file(fs::read_symlink("/proc/self/exe"), exe);
    }
    std::vector<std::string> storage{exe.string()};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of storage, so storage must be complete by now: growing
    // it later could move the strings.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    Child child;
    pid_t pid = 0;
    // posix_spawn returns an error number and not -1. On failure the child keeps pid -1 and code
    // -1, which no test takes for success.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return child;
    child.pid = pid;
    int status = 0;
    // A signal can interrupt the wait with EINTR while the child is still running, so only other
    // errors give up.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return child;
    // WEXITSTATUS has a meaning only after a normal exit. A child ended by a signal, as after
    // std::terminate with abort, is reported as -1.
    child.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return child;
}

std::vector<Json> records(const fs::path& app_dir) {
    std::vector<Json> out;
    for (const auto& line : read_lines(app_dir / "logs" / "app.log")) out.push_back(Json::parse(line));
    return out;
}

std::vector<std::string> steps(const std::vector<Json>& recs) {
    std::vector<std::string> out;
    for (const auto& r : recs) out.push_back(r["step"]);
    return out;
}

// Gives the first match, or null if there is none. The pointer leads into recs and is valid only
// as long as that vector lives unchanged.
const Json* find_step(const std::vector<Json>& recs, const std::string& step) {
    for (const auto& r : recs)
        if (r["step"] == step) return &r;
    return nullptr;
}

// The setup step and the page's app_ready in either order, as the shell would call them on its
// main thread; `ready_calls` threads call app_ready at once. Exit 3/4 when a phase is wrong midway.
int child_setup(const fs::path& app_dir, const std::string& order, int ready_calls) {
    app::prepare_app_dir(app_dir);
    // Static, so the pointer handed to set_shared_store stays valid after this function has
    // returned.
    static core::Store store = core::load_settings(app_dir);
    app::set_shared_store(&store);
    const auto state_file = app_dir / "run-state.json";
    auto ready_at_once = [&] {
        std::vector<std::thread> threads;
        for (int i = 0; i < ready_calls; ++i)
            threads.emplace_back([] {
                // _Exit ends the process from this thread at once, without running exit handlers
                // or waiting for the other threads. Code 5 means app_ready answered something
                // other than null.
                if (!app::app_ready().is_null()) std::_Exit(5);
            });
        for (auto& t : threads) t.join();
    };
    if (order == "ready-first") {
        const std::string before = read_file(state_file);
        ready_at_once();
        // Before the setup step there is no run-state path: the previous file stays as it was.
        if (read_file(state_file) != before) return 3;
        app::on_setup(platform::AppHandle());
    } else if (order == "updating-first" || order == "exiting-first") {
        // The page's first report comes only after an update or the exit has written its phase.
        app::on_setup(platform::AppHandle());
        // The order's name carries the phase: "updating-first" is cut at the hyphen to "updating".
        const std::string phase = order.substr(0, order.find('-'));
        core::set_run_phase(phase);
        ready_at_once();
        const auto state = core::parse_json(read_file(state_file));
        // The late report must not overwrite the phase (6), but it must still be noted in the
        // watchdog (7).
        if (!state || (*state)["phase"] != phase) return 6;
        // A failed update still puts the phase back to "ready".
        std::lock_guard<std::mutex> lock(core::watchdog().lock);
        if (!core::watchdog().page_ready) return 7;
    } else {
        app::on_setup(platform::AppHandle());
        const auto state = core::parse_json(read_file(state_file));
        // When a folder sits at the path of the state file there is no phase to read, so the check
        // is skipped and start-up has to go on without it.
        if (fs::is_regular_file(state_file) && (!state || (*state)["phase"] != "starting")) return 4;
        ready_at_once();
    }
    return 0;
}

int child_panic(const fs::path& app_dir) {
    app::prepare_app_dir(app_dir);
    app::install_panic_hook();
    // Does not return: app::panic ends the process, so no exit code is given here.
    app::panic("Failed to setup app: no window");
}

// An exception nobody catches, thrown on a thread of its own.
int child_uncaught(const fs::path& app_dir, const std::string& kind) {
    app::prepare_app_dir(app_dir);
    app::install_panic_hook();
    // An exception that leaves a thread's function calls std::terminate, so the join does not come
    // back and the process ends there.
    std::thread([kind] {
        if (kind == "runtime_error") throw std::runtime_error("went wrong");
        if (kind == "string") throw std::string("owned text");
        throw 42;
    }).join();
    // Reached only if the exception got lost; the parent then sees code 0 and fails the test.
    return 0;
}

class StartupSequence : public ::testing::Test {
protected:
    // Lies inside dir but is not created here, so a first start has to make the whole path itself.
    fs::path app_dir() const { return dir / "config" / "net.tovrik.sightdeck"; }
    TempDir dir;
};

}  // namespace

TEST_F(StartupSequence, FirstStartCreatesTheFoldersAndStartsWithTheStartRecord) {
    auto child = run_child(dir, {"--child-setup", app_dir().string(), "setup-first", "1"});
    ASSERT_EQ(child.code, 0);
    for (const char* sub : {"logs", "matches"}) EXPECT_TRUE(fs::is_directory(app_dir() / sub)) << sub;
    const auto recs = records(app_dir());
    // The order matters as much as the names: the records of the setup step come before the page's
    // report.
    EXPECT_THAT(steps(recs), ::testing::ElementsAre("app:start", "repair:missing", "hotkey:register", "app:ready"));
    EXPECT_EQ(recs[2]["hotkey"], "F9");
    const Json& start = recs[0];
    EXPECT_EQ(start["version"], "0.2.4");
    // Ties the record to the spawned process, as the parent knows the pid from posix_spawn.
    EXPECT_EQ(start["pid"], child.pid);
    EXPECT_EQ(start["settings"], 0);
    EXPECT_TRUE(start["os"].is_string() && !start["os"].get<std::string>().empty());
    EXPECT_TRUE(start["webview"].is_string());
    const Json state = Json::parse(read_file(app_dir() / "run-state.json"));
    EXPECT_EQ(state["phase"], "ready");
    EXPECT_EQ(state["pid"], child.pid);
    EXPECT_EQ(state["version"], "0.2.4");
}

TEST_F(StartupSequence, PageReadyBeforeTheSetupStepMakesTheFirstFileSayReady) {
    fs::create_directories(app_dir());
    write_file(app_dir() / "settings.json", R"({"a": 1, "b": [2]})");
    write_file(app_dir() / "run-state.json", R"({"at":1,"phase":"starting","pid":7})");
    auto child = run_child(dir, {"--child-setup", app_dir().string(), "ready-first", "4"});
    ASSERT_EQ(child.code, 0);
    const auto recs = records(app_dir());
    // "app:ready" once, although four calls came at the same moment; the previous run is read
    // before this run's state replaces it.
    EXPECT_THAT(steps(recs),
                ::testing::ElementsAre("app:ready", "app:start", "app:previous", "repair:missing", "hotkey:register"));
    EXPECT_TRUE(recs[0]["ms"].is_number_integer());
    // Counts the top-level members of settings.json, here a and b; the list inside b adds nothing.
    EXPECT_EQ(recs[1]["settings"], 2);
    // The time cannot be foretold, so it is copied from the record itself. All else is compared
    // exactly, which means an extra member fails too. version is null because the old state had
    // none.
    EXPECT_EQ(recs[2],
              (Json{{"at", recs[2]["at"]}, {"step", "app:previous"}, {"phase", "starting"}, {"version", nullptr}}));
    const auto text = read_file(app_dir() / "run-state.json");
    const Json state = Json::parse(text);
    EXPECT_EQ(state["phase"], "ready");
    EXPECT_EQ(state["pid"], child.pid);
    // The state is written as compact JSON, without any spaces.
    EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST_F(StartupSequence, RepeatedReadyReportsWriteNothingMore) {
    // Six threads report together, so the once-only rule is tested under a race and not just call
    // after call.
    auto child = run_child(dir, {"--child-setup", app_dir().string(), "setup-first", "6"});
    ASSERT_EQ(child.code, 0);
    const auto s = steps(records(app_dir()));
    EXPECT_EQ(std::count(s.begin(), s.end(), "app:ready"), 1);
}

TEST_F(StartupSequence, ALateReadyReportLeavesTheUpdatingOrExitingPhase) {
    for (const char* order : {"updating-first", "exiting-first"}) {
        TempDir d;
        const auto app = d / "config" / "net.tovrik.sightdeck";
        auto child = run_child(d, {"--child-setup", app.string(), order, "1"});
        // The phase itself is checked inside the child, where 6 and 7 stand for a lost phase and a
        // missing page_ready.
        EXPECT_EQ(child.code, 0) << order;
        const auto s = steps(records(app));
        EXPECT_EQ(std::count(s.begin(), s.end(), "app:ready"), 1) << order;
    }
}

TEST_F(StartupSequence, UnusablePreviousRunStateWritesNoPreviousRecord) {
    // Cases without text write no file: "missing" leaves the path empty and "folder" puts a
    // directory there.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"missing", std::nullopt},
        {"broken", "{\"phase\":\"ready\""},
        {"exiting", R"({"phase":"exiting","version":"0.2.4"})"},
        {"updating", R"({"phase":"updating","version":"0.2.4"})"},
        {"folder", std::nullopt},
    };
    for (const auto& [name, text] : cases) {
        TempDir d;
        const auto app = d / "config" / "net.tovrik.sightdeck";
        fs::create_directories(app);
        if (name == "folder") fs::create_directories(app / "run-state.json");
        if (text) write_file(app / "run-state.json", *text);
        auto child = run_child(d, {"--child-setup", app.string(), "setup-first", "1"});
        ASSERT_EQ(child.code, 0) << name;
        const auto recs = records(app);
        EXPECT_EQ(find_step(recs, "app:previous"), nullptr) << name;
        // Shows that the child did log its start, so the missing app:previous is not just the
        // result of an empty log.
        EXPECT_NE(find_step(recs, "app:start"), nullptr) << name;
    }
}

TEST_F(StartupSequence, PanicIsLoggedWithMessageAndPlaceThenEndsWith101) {
    auto child = run_child(dir, {"--child-panic", app_dir().string()});
    EXPECT_EQ(child.code, 101);
    const auto recs = records(app_dir());
    // Exactly one record: preparing the folder logs nothing, and the panic is logged once.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0]["step"], "app:panic");
    EXPECT_EQ(recs[0]["msg"], "Failed to setup app: no window");
    // The place is the call of app::panic in child_panic. The number stays open so that edits
    // above it do not break the test.
    EXPECT_THAT(recs[0]["where"].get<std::string>(), ::testing::MatchesRegex("startup_test\\.cpp:[0-9]+"));
}

TEST_F(StartupSequence, UncaughtExceptionOnAnyThreadIsLoggedBeforeTheProcessEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"runtime_error", "went wrong"},
        {"string", "owned text"},
        {"int", ""},  // neither text nor an exception with a message
    };
    for (const auto& [kind, msg] : cases) {
        TempDir d;
        const auto app = d / "config" / "net.tovrik.sightdeck";
        auto child = run_child(d, {"--child-uncaught", app.string(), kind});
        // Any code but 0 will do, including the -1 that run_child reports for a child ended by a
        // signal.
        EXPECT_NE(child.code, 0) << kind;
        const auto recs = records(app);
        ASSERT_EQ(recs.size(), 1u) << kind;
        EXPECT_EQ(recs[0]["step"], "app:panic");
        EXPECT_EQ(recs[0]["msg"], msg) << kind;
        EXPECT_TRUE(recs[0]["where"].is_string()) << kind;
    }
}

int main(int argc, char** argv) {
    // Child options are handled before GoogleTest starts, so a child does not run the tests and
    // spawn children of its own. argc is checked first: 5 covers the program, the option, the
    // folder, the order and the thread count.
    if (argc >= 5 && std::strcmp(argv[1], "--child-setup") == 0)
        return child_setup(argv[2], argv[3], std::stoi(argv[4]));
    if (argc >= 3 && std::strcmp(argv[1], "--child-panic") == 0) return child_panic(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "--child-uncaught") == 0) return child_uncaught(argv[2], argv[3]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
