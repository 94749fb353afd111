/*
 * Sends commands through app::dispatch_command and checks the answers, the store and the log. Each
 * test gets a folder and a core::Store of its own, but the log file is shared by the whole
 * process, so log checks compare against a count taken beforehand or look at the newest record.
 * Answers arrive in a FakeResponder, either on the calling thread or from a task's thread, so an
 * answer is waited for before its content is read. The two tests that run the table's commands for
 * real first set up fake secrets, a fake clock and XDG folders inside the test folder.
 */
#include "app/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../core/test_support.h"
#include "core/app_paths.h"
#include "core/credentials.h"
#include "core/http_client.h"
#include "fake_responder.h"
#include "tests/support/fake_clock.h"

namespace fs = std::filesystem;
using core::Json;

namespace {

// The static initialiser runs once per process: the first caller makes the folder and points
// core::log_path into it, later callers just get the path. The pid in the name keeps processes
// that run side by side out of each other's files.
fs::path scratch() {
    static fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("tsd-app-tests-" + std::to_string(::getpid()));
        fs::create_directories(d / "logs");
        core::log_path.set(d / "logs" / "app.log");
        return d;
    }();
    return dir;
}

// Reads the log from its start on each call. A log that does not exist yet gives an empty list,
// and a line that is not valid JSON makes Json::parse throw, which fails the test.
std::vector<Json> log_records() {
    std::vector<Json> out;
    std::ifstream in(scratch() / "logs" / "app.log");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

// The responder is shared with the command, so a task that answers late still has a live object to
// write to.
struct Call {
    bool handled;
    std::shared_ptr<FakeResponder> r;
};

class DispatcherTest : public ::testing::Test {
protected:
    // The folder carries the test's name, so no test finds another's settings.json. ctx only
    // borrows the store; the fixture owns it and must keep it for as long as commands can run.
    void SetUp() override {
        dir = scratch() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir);
        store = std::make_unique<core::Store>(dir / "settings.json");
        ctx.store = store.get();
    }

    // Waits up to wait()'s limit of 5000 ms for a command that was accepted, so value or error is
    // filled in when this returns. A name that was refused gets no wait, as no answer will come
    // for it.
    Call call(const std::string& name, Json args = Json::object()) {
        auto r = std::make_shared<FakeResponder>();
        platform::CommandCall c{name, std::move(args), r, "main"};
        bool handled = app::dispatch_command(ctx, std::move(c));
        if (handled) {
            EXPECT_TRUE(r->wait()) << name;
        }
        return {handled, r};
    }

    fs::path dir;
    std::unique_ptr<core::Store> store;
    app::CommandContext ctx;
};

TEST_F(DispatcherTest, EachCommandIsAnsweredOnceInlineOrFromATask) {
    testing_support::ScopedFakeSecrets secrets;  // riot and account commands read their secrets
    // The sign-in's browser finds no handler here, and its 300 s wait passes at once.
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setenv("XDG_DATA_DIRS", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    testing_support::ScopedFakeClock clock;
    clock.clock.set_auto_advance(true);
    // task says which thread must answer: false means the caller's, before dispatch_command
    // returns. built true accepts any outcome except kNotAvailable, so a command that fails with
    // an error of its own still passes.
    struct Case {
        const char* name;
        Json args;
        bool task;
        bool built;
    };
    const Json none = Json::object();
    const std::vector<Case> cases = {
        {"app_ready", none, false, true},
        {"app_log_js", {{"msg", "m"}, {"src", "s"}, {"line", 1}}, false, true},
        {"store_get", {{"key", "k"}, {"def", nullptr}}, false, true},
        {"store_set", {{"key", "k"}, {"value", 1}}, false, true},
        {"strafe_start", none, false, true},
        {"strafe_stop", none, false, true},
        {"strafe_get_stats", none, false, true},
        {"strafe_save_session", {{"summary", nullptr}}, false, true},
        {"strafe_get_history", none, false, true},
        {"spike_get_hotkey", none, false, true},
        {"spike_set_hotkey", {{"accel", "F8"}}, false, true},
        {"snapkey_status", none, false, true},
        {"snapkey_toggle", none, false, true},
        {"overlay_toggle", none, false, true},
        {"overlay_is_open", none, false, true},
        {"overlay_close", none, false, true},
        {"updater_get_status", none, false, true},
        {"updater_check", none, true, true},
        {"updater_install", none, false, true},
        {"riot_get_config", none, false, true},
        {"riot_set_config", {{"cfg", Json::object()}}, false, true},
        {"riot_analyze", {{"opts", Json::object()}}, true, true},
        {"val_status", none, true, true},
        {"val_live_match", none, true, true},
        {"val_launch", none, true, true},
        {"tovrik_login", none, true, true},
        {"tovrik_cancel_login", none, false, true},
        {"tovrik_restore", none, true, true},
        {"tovrik_logout", none, true, true},
        {"support_status", none, true, true},
        {"support_send_logs", none, true, true},
    };
    // One case for each command of the table, in its order.
    ASSERT_EQ(cases.size(), app::command_table().size());
    // The sizes were compared first, so one index fits both lists. A command that is added,
    // renamed or moved in the table stops the test here until its row follows.
    for (std::size_t i = 0; i < cases.size(); ++i) ASSERT_STREQ(cases[i].name, app::command_table()[i].name);
    for (const auto& c : cases) {
        // It restarts the process; the updater's tests run it in a child.
        if (std::string_view(c.name) == "updater_install") continue;
        // A new responder for each command, so that answers() counts the answers of this command
        // alone.
        auto r = std::make_shared<FakeResponder>();
        ASSERT_TRUE(app::dispatch_command(ctx, platform::CommandCall{c.name, c.args, r, "main"})) << c.name;
        if (!c.task) {
            EXPECT_EQ(r->answers(), 1) << c.name << " is answered within the call";
            EXPECT_EQ(r->thread, std::this_thread::get_id()) << c.name;
        }
        // For an inline command the answer is already there and this returns at once; for a task
        // it must come before the thread id and the error are read.
        ASSERT_TRUE(r->wait()) << c.name;
        if (c.task) {
            EXPECT_NE(r->thread, std::this_thread::get_id()) << c.name << " is answered by its task";
        }
        if (c.built) {
            // error is empty after a resolve, and an empty optional differs from the text, so a
            // successful answer passes as well.
            EXPECT_NE(r->error, std::optional<std::string>(app::kNotAvailable)) << c.name;
        } else {
            EXPECT_EQ(r->error, std::optional<std::string>(app::kNotAvailable)) << c.name;
        }
        // Counted again after the wait, so a second answer that has arrived by now shows up as 2.
        EXPECT_EQ(r->answers(), 1) << c.name;
    }
}

// Plants two recognisable secrets, runs the commands, then searches the joined answers and the new
// log records for either of them.
TEST_F(DispatcherTest, NoAnswerOrRecordHoldsASecret) {
    testing_support::ScopedFakeSecrets secrets;
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    setenv("XDG_DATA_DIRS", dir.c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    testing_support::ScopedFakeClock clock;
    clock.clock.set_auto_advance(true);
    // Values no other text can hold by chance.
    const std::string key = "RGAPI-" + std::to_string(::getpid()) + "-7f3a9c1e5b";
    const std::string token = "tok-" + std::to_string(::getpid()) + "-c0ffee51d";
    core::secret_set("riotKey", key);
    core::secret_set("token", token);
    // Every host leads to a closed loopback port: the calls that use a secret fail to connect.
    const auto routes = core::http_test_routes();
    core::set_http_test_routes({{"::127.0.0.1:1"}, ""});
    // The store_get call below asks for this key, so its answer carries stored text and not the
    // default.
    store->set("riotId", "Name#Tag");
    // Records before this index belong to tests that ran earlier in the same process and are left
    // out of the search.
    const auto logged = log_records().size();
    std::string answers;
    for (const auto& spec : app::command_table()) {
        // It restarts the process, which would end this test as passed before any check and start
        // it again in a new process; the updater's tests run it in a child.
        if (std::string_view(spec.name) == "updater_install") continue;
        // Commands that wait on the desktop or the network answer at their limits; the rest at once.
        Json args = Json::object();
        // Without these arguments the three commands would stop at the argument check and their
        // bodies would go untested. The cfg has no apiKey member, so the planted key is still in
        // place for the commands that follow.
        if (std::string(spec.name) == "riot_analyze") args = {{"opts", Json::object()}};
        if (std::string(spec.name) == "riot_set_config") args = {{"cfg", {{"riotRegion", "eu"}}}};
        if (std::string(spec.name) == "store_get") args = {{"key", "riotId"}, {"def", nullptr}};
        auto c = call(spec.name, args);
        ASSERT_TRUE(c.handled) << spec.name;
        // Errors are collected as well as values, because a failure message could quote what the
        // call tried to send.
        answers += (c.r->value ? core::dump_compact(*c.r->value) : "") + c.r->error.value_or("") + "\n";
    }
    // The routes are global and outlive the fixture, so the earlier ones go back for the tests
    // that come after.
    core::set_http_test_routes(routes);
    // Both secrets consist of letters, digits and hyphens, which JSON leaves unescaped, so a plain
    // text search also finds them inside longer strings.
    EXPECT_EQ(answers.find(key), std::string::npos) << answers;
    EXPECT_EQ(answers.find(token), std::string::npos) << answers;
    const auto records = log_records();
    for (std::size_t i = logged; i < records.size(); ++i) {
        const std::string text = core::dump_compact(records[i]);
        EXPECT_EQ(text.find(key), std::string::npos) << text;
        EXPECT_EQ(text.find(token), std::string::npos) << text;
    }
}

TEST_F(DispatcherTest, AnswersEveryCommandNameAndNothingElse) {
    const auto& table = app::command_table();
    // The size is pinned on purpose: a new command has to be entered here, in the task count below
    // if it runs as a task, and in the case list of the first test.
    ASSERT_EQ(table.size(), 31u);
    int tasks = 0;
    for (const auto& spec : table) {
        // The comparison adds 1 for a task and 0 for an inline command.
        tasks += spec.run == app::RunKind::Task;
        EXPECT_TRUE(app::find_command(spec.name)) << spec.name;
    }
    EXPECT_EQ(tasks, 10);
    // Near misses in case, trailing space, prefix and suffix: a name must match exactly. For
    // these, dispatch_command returns false and leaves the responder untouched.
    for (const char* name : {"Store_get", "store_get ", "store", "STORE_GET", "", "riot_analyze2"}) {
        auto c = call(name);
        EXPECT_FALSE(c.handled) << name;
        EXPECT_EQ(c.r->answers(), 0);
    }
}

TEST_F(DispatcherTest, ArgumentFailuresNameKeyAndCommandAndSkipTheBody) {
    struct Case {
        const char* name;
        Json args;
        const char* key;
    };
    // A missing def is an error, although null is a legal value for it. Wrong types are not
    // converted, so the text "1" is refused for line, as are negative and fractional numbers.
    // 4294967296 is 2^32, one more than 32 unsigned bits can hold.
    const std::vector<Case> cases = {
        {"store_get", {{"key", "a"}}, "def"},
        {"store_get", {{"key", 5}, {"def", 1}}, "key"},
        {"store_set", {{"key", "a"}}, "value"},
        {"app_log_js", {{"msg", "m"}, {"src", "s"}, {"line", -1}}, "line"},
        {"app_log_js", {{"msg", "m"}, {"src", "s"}, {"line", 1.5}}, "line"},
        {"app_log_js", {{"msg", "m"}, {"src", "s"}, {"line", 4294967296LL}}, "line"},
        {"app_log_js", {{"src", "s"}, {"line", 1}}, "msg"},
        {"app_log_js", {{"msg", "m"}, {"src", 5}, {"line", 1}}, "src"},
        {"app_log_js", {{"msg", "m"}, {"src", "s"}, {"line", "1"}}, "line"},
        {"store_set", {{"key", nullptr}, {"value", 1}}, "key"},
        {"riot_set_config", Json::object(), "cfg"},
        {"spike_set_hotkey", {{"accel", nullptr}}, "accel"},
        {"riot_analyze", Json::object(), "opts"},
    };
    const auto logged = log_records().size();
    for (const auto& c : cases) {
        auto res = call(c.name, c.args);
        ASSERT_TRUE(res.handled);
        // Must be an ASSERT, since the next two checks dereference the optional.
        ASSERT_TRUE(res.r->error) << c.name;
        EXPECT_THAT(*res.r->error, ::testing::HasSubstr(std::string("`") + c.key + "`")) << *res.r->error;
        EXPECT_THAT(*res.r->error, ::testing::HasSubstr(std::string("`") + c.name + "`"));
    }
    // No body ran: nothing stored, nothing logged.
    EXPECT_EQ(store->len(), 0u);
    EXPECT_EQ(log_records().size(), logged);
}

// A stored null is not the same as a missing key: the first get returns the default 55, but once
// null has been set the same get returns null.
TEST_F(DispatcherTest, StoreCommands) {
    EXPECT_EQ(*call("store_get", {{"key", "spikeSens"}, {"def", 55}}).r->value, Json(55));
    EXPECT_EQ(*call("store_set", {{"key", "spikeSens"}, {"value", nullptr}}).r->value, Json({{"ok", true}}));
    EXPECT_EQ(*call("store_get", {{"key", "spikeSens"}, {"def", 55}}).r->value, Json(nullptr));
    call("store_set", {{"key", "foo"}, {"value", {1, 2}}});
    std::ifstream in(dir / "settings.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Pins the file format: two spaces of indent, no newline at the end, and foo before spikeSens
    // although it was set later.
    EXPECT_EQ(text, "{\n  \"foo\": [\n    1,\n    2\n  ],\n  \"spikeSens\": null\n}");
}

// A folder placed where the temporary file should go makes the second save fail. The page is still
// told ok, and reads are served from memory.
TEST_F(DispatcherTest, AFailedSaveStillAnswersOkAndKeepsTheValue) {
    call("store_set", {{"key", "a"}, {"value", 1}});
    fs::create_directories(dir / "settings.json.tmp");  // the next save cannot write its file
    EXPECT_EQ(*call("store_set", {{"key", "a"}, {"value", 2}}).r->value, Json({{"ok", true}}));
    EXPECT_EQ(*call("store_get", {{"key", "a"}, {"def", nullptr}}).r->value, Json(2));
    // Memory is now ahead of the disk: the get above returned 2, while the file keeps the 1 from
    // the last save that worked.
    EXPECT_EQ(testing_support::read_file(dir / "settings.json"), "{\n  \"a\": 1\n}");
}

TEST_F(DispatcherTest, PageErrorsAreTrimmedAndCappedAt25) {
    // The text is cut at the first ? or #, then only what follows the last / stays: "a/b#c?d"
    // becomes "a/b" and then "b". Backslashes do not count as separators, so the Windows path
    // comes through whole.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"tovrik://localhost/renderer/app?v=2#top", "app"},
        {"", ""},
        {"C:\\pages\\renderer\\app", "C:\\pages\\renderer\\app"},
        {"a/b#c?d", "b"},
    };
    for (const auto& [src, trimmed] : sources) {
        call("app_log_js", {{"msg", "boom"}, {"src", src}, {"line", 7}});
        auto last = log_records().back();
        EXPECT_EQ(last["step"], "app:js-error");
        EXPECT_EQ(last["src"], trimmed);
        EXPECT_EQ(last["line"], 7);
    }
    // Calls whose arguments fail do not count.
    call("app_log_js", {{"msg", "x"}, {"src", "y"}, {"line", "12"}});
    const auto before = log_records().size();
    const auto counted = app::page_error_count().load();  // other tests of this process count too
    // 30 calls are more than the cap leaves room for. If only the 4 accepted calls above have been
    // counted, 25 - 4 = 21 of them are logged and the other 9 are dropped, yet each one still
    // answers null.
    for (int i = 0; i < 30; ++i) {
        auto c = call("app_log_js", {{"msg", "n" + std::to_string(i)}, {"src", ""}, {"line", 0}});
        EXPECT_EQ(*c.r->value, Json(nullptr));
    }
    EXPECT_EQ(log_records().size() - before, 25u - counted);
}

}  // namespace
