// The monitor's commands through the dispatcher, with a real settings store.
#include <gtest/gtest.h>

#include "../app/fake_responder.h"
#include "../core/test_support.h"
#include "app/dispatcher.h"
#include "app/strafe/strafe.h"

using core::Json;

namespace {

// The store writes to a temporary folder made anew for each test, so saved sessions do not carry
// over. The monitor is not part of the fixture: the tests reach it through app functions, and it
// is the process that keeps its state apart.
class StrafeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<core::Store>(dir / "settings.json");
        ctx.store = store.get();
    }

    // The answer of an inline command; a failure comes back as {"error": text}.
    Json call(const std::string& name, Json args = Json::object()) {
        auto r = std::make_shared<FakeResponder>();
        // The responder is shared so that its answer can still be read here after the dispatch.
        // Exactly one answer must exist by then, so a command that replied twice, or only later,
        // would fail.
        EXPECT_TRUE(app::dispatch_command(ctx, platform::CommandCall{name, std::move(args), r, "main"}));
        EXPECT_EQ(r->answers(), 1) << name;
        if (r->error) return {{"error", *r->error}};
        return r->value ? *r->value : Json("no answer");
    }

    // Members are destroyed in reverse order, so the context with its raw pointer goes first, then
    // the store, and the folder last. Keep the folder declared above the store that writes into
    // it.
    testing_support::TempDir dir;
    std::unique_ptr<core::Store> store;
    app::CommandContext ctx;
};

TEST_F(StrafeCommands, StatsBeforeAnySessionThenAFreshSessionAndItsClose) {
    // Each test of this program runs in a process of its own, so no session ran before this one.
    const Json idle = Json::parse(R"({"avgDelta": null,
        "clicks": {"early": 0, "ideal": 0, "late": 0, "noSwitch": 0}, "deltaSamples": [], "panic": 0,
        "running": false, "sessionMs": 0, "sessionStart": 0, "switches": 0, "totalClicks": 0})");
    EXPECT_EQ(call("strafe_get_stats"), idle);

    // Tapped before the start, because exactly two records are expected below: the queries and the
    // click in between must log nothing.
    testing_support::LogTap log;
    const Json started = call("strafe_start");
    EXPECT_EQ(started["running"], true);
    EXPECT_GT(started["sessionStart"].get<std::int64_t>(), 0);
    EXPECT_EQ(started["totalClicks"], 0);
    auto& monitor = app::init_strafe_state();
    // No switch came before this press, so there is nothing to time it against. It counts under
    // noSwitch and still raises totalClicks to 1.
    monitor.on_input_event(platform::InputKind::LeftPress);
    EXPECT_EQ(call("strafe_get_stats")["clicks"]["noSwitch"], 1);
    const Json stopped = call("strafe_stop");
    EXPECT_EQ(stopped["running"], false);
    EXPECT_EQ(stopped["totalClicks"], 1);
    EXPECT_EQ(stopped["sessionStart"], started["sessionStart"]);
    EXPECT_FALSE(monitor.strafe_monitor_active.load());

    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["step"], "monitor:start");
    EXPECT_EQ(records[1]["step"], "monitor:stop");
}

TEST_F(StrafeCommands, TheOverlaysCoachKeepsASessionRunningPastStop) {
    call("strafe_start");
    // The overlay is a second reason to run. Stopping the session leaves that reason standing, and
    // the monitor ends once the overlay lets go as well.
    app::set_overlay_monitoring(true);
    EXPECT_EQ(call("strafe_stop")["running"], true);
    app::set_overlay_monitoring(false);
    EXPECT_EQ(call("strafe_get_stats")["running"], false);
}

TEST_F(StrafeCommands, HistoryIsEmptyUntilSavedNewestFirstAndAtMost20) {
    EXPECT_EQ(call("strafe_get_history"), Json::array());
    // One save more than the cap of 20: session 21 ends up at index 0, session 2 at index 19, and
    // session 1 drops out.
    for (int i = 1; i <= 21; ++i) {
        EXPECT_EQ(call("strafe_save_session", {{"summary", {{"date", i}, {"switches", i}}}}), Json({{"ok", true}}));
    }
    const Json history = call("strafe_get_history");
    ASSERT_EQ(history.size(), 20u);
    EXPECT_EQ(history[0]["date"], 21);
    EXPECT_EQ(history[19]["date"], 2);
    // Stored as sent, in the settings file too.
    const Json file = Json::parse(testing_support::read_file(dir / "settings.json"));
    EXPECT_EQ(file["strafeSessions"], history);
    // Any value is a summary.
    call("strafe_save_session", {{"summary", "text"}});
    EXPECT_EQ(call("strafe_get_history")[0], "text");
}

TEST_F(StrafeCommands, AStoredHistoryThatIsNotAnArrayStaysAsItWas) {
    // An object, a text, null and a number. Saving still answers ok but leaves the stored value
    // alone, and reading hands it back unchanged.
    for (const Json& stored : {Json({{"a", 1}}), Json("x"), Json(nullptr), Json(3)}) {
        store->set("strafeSessions", stored);
        EXPECT_EQ(call("strafe_save_session", {{"summary", {{"date", 1}}}}), Json({{"ok", true}}));
        EXPECT_EQ(call("strafe_get_history"), stored);
        EXPECT_EQ(store->get("strafeSessions", Json()), stored);
    }
}

TEST_F(StrafeCommands, AMissingSummaryGetsTheBridgesText) {
    const Json answer = call("strafe_save_session");
    ASSERT_TRUE(answer.contains("error"));
    EXPECT_EQ(answer["error"],
              "invalid args `summary` for command `strafe_save_session`: missing required key summary");
    // The refusal comes before anything is written, so not even an empty history key appears.
    EXPECT_EQ(store->len(), 0u);
}

}  // namespace
