// The overlay commands over a stand-in window, and the feed with stand-in readers and emitter on
// the test clock.
#include "app/overlay/overlay.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "../core/test_support.h"
#include "app/strafe/strafe.h"
#include "tests/support/fake_clock.h"

using core::Json;
using namespace std::chrono_literals;

namespace {

// Keeps show, hide and click-through in one list in the order they come, so a test can check that
// order; present = false plays a program without the window.
class FakeWindow final : public app::OverlayWindow {
public:
    bool present = true;
    bool visible = false;
    std::vector<std::string> ops;

    bool exists() override { return present; }
    bool is_visible() override { return visible; }
    void show() override {
        ops.push_back("show");
        visible = true;
    }
    void hide() override {
        ops.push_back("hide");
        visible = false;
    }
    void set_click_through() override { ops.push_back("click-through"); }
};

bool coach_on() { return app::init_strafe_state().strafe_overlay_active.load(); }

// The flags belong to the process and outlast a test, so the tests that use them start from all
// off. A feed still marked alive would keep a show from starting one.
void reset_flags() {
    app::overlay_feed_running().store(false);
    app::overlay_feed_alive().store(false);
    app::set_overlay_monitoring(false);
}

TEST(OverlayState, PayloadFromEachStatusShape) {
    const Json off = {
        {"inGame", false}, {"map", ""}, {"scoreAlly", nullptr}, {"scoreEnemy", nullptr}, {"state", "off"}};
    // Only a JSON true sets inGame, so the text "true" gives false. While the client runs, a null
    // map stays null and a missing score becomes null; when it does not run, the map is empty
    // text. Fields such as queue and name are left out.
    const struct {
        Json status;
        Json want;
    } cases[] = {
        {{{"running", false}}, off},
        {{{"running", false}, {"riotClient", true}}, off},
        {nullptr, off},
        {{{"running", true},
          {"state", "INGAME"},
          {"inGame", true},
          {"map", "Ascent"},
          {"queue", "competitive"},
          {"scoreAlly", 5},
          {"scoreEnemy", 3},
          {"name", "Ana"}},
         {{"inGame", true}, {"map", "Ascent"}, {"scoreAlly", 5}, {"scoreEnemy", 3}, {"state", "INGAME"}}},
        {{{"running", true}, {"state", "MENUS"}, {"inGame", "true"}, {"map", nullptr}, {"scoreAlly", 2}},
         {{"inGame", false}, {"map", nullptr}, {"scoreAlly", 2}, {"scoreEnemy", nullptr}, {"state", "MENUS"}}},
    };
    for (const auto& c : cases) {
        const Json got = app::overlay_state_payload(c.status);
        EXPECT_EQ(got, c.want) << c.status.dump();
        EXPECT_EQ(got.dump().substr(0, 9), "{\"inGame\"");
    }
}

TEST(OverlayCommands, ToggleShowsClickThroughThenHidesWithARecordEach) {
    reset_flags();
    testing_support::LogTap log;
    FakeWindow w;
    int feeds = 0;
    // Only counts, so the flags checked below are set by the toggle itself and not by a feed.
    const auto start = [&] { ++feeds; };

    EXPECT_EQ(app::overlay_toggle(w, start), Json({{"visible", true}}));
    // Click-through comes first, so the window is not on screen while it still takes the mouse.
    EXPECT_EQ(w.ops, (std::vector<std::string>{"click-through", "show"}));
    EXPECT_TRUE(app::overlay_feed_running().load());
    EXPECT_TRUE(coach_on());
    EXPECT_EQ(feeds, 1);
    EXPECT_TRUE(app::overlay_is_open(w));

    EXPECT_EQ(app::overlay_toggle(w, start), Json({{"visible", false}}));
    EXPECT_EQ(w.ops.back(), "hide");
    EXPECT_FALSE(app::overlay_feed_running().load());
    EXPECT_FALSE(coach_on());
    EXPECT_FALSE(app::overlay_is_open(w));

    const auto records = log.records("overlay:toggle");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["visible"], true);
    EXPECT_EQ(records[1]["visible"], false);
}

TEST(OverlayCommands, WithoutAWindowNothingIsShownOrLoggedAndCloseStillClears) {
    reset_flags();
    testing_support::LogTap log;
    FakeWindow w;
    w.present = false;
    int feeds = 0;
    EXPECT_EQ(app::overlay_toggle(w, [&] { ++feeds; }), Json({{"visible", false}}));
    EXPECT_FALSE(app::overlay_is_open(w));
    EXPECT_TRUE(w.ops.empty());
    EXPECT_EQ(feeds, 0);
    EXPECT_TRUE(log.records().empty());

    // Set by hand, as if a feed were still on after its window had gone: close must clear the
    // flags without a window to hide.
    app::overlay_feed_running().store(true);
    app::set_overlay_monitoring(true);
    app::overlay_close(w);
    EXPECT_FALSE(app::overlay_feed_running().load());
    EXPECT_FALSE(coach_on());
    EXPECT_TRUE(log.records().empty());

    w.present = true;
    w.visible = true;
    app::overlay_close(w);
    EXPECT_EQ(w.ops, std::vector<std::string>{"hide"});
}

// Readers that answer from a script the test sets, and an emitter that keeps what it was sent.
class Feed : public ::testing::Test {
protected:
    void SetUp() override {
        reset_flags();
        readers.region = [] { return std::string("eu"); };
        readers.load_content = [] {
            analysis::ContentTables t;
            t.maps["ascent"] = "Ascent";
            return t;
        };
        // Counts the read before it waits, so a test can tell that a feed is inside a pass while
        // hold_presence keeps it there. The wait gives up the mutex, which lets the test hide the
        // window or change the script meanwhile. fail_presence works for one read only.
        readers.read_presence = [this] {
            std::unique_lock<std::mutex> lock(mu);
            ++presence_reads;
            cv.notify_all();
            cv.wait(lock, [&] { return !hold_presence; });
            if (fail_presence) {
                fail_presence = false;
                throw std::runtime_error("lockfile gone");
            }
            return status;
        };
        readers.log_client_status = [this](const Json& s) {
            std::lock_guard<std::mutex> lock(mu);
            logged.push_back(s);
        };
        readers.live_match = [this](std::string region, analysis::ContentTables content) {
            std::lock_guard<std::mutex> lock(mu);
            // Joins the region and a map name, so "eu/Ascent" shows that both the region and the
            // content tables reached the reader.
            roster_asks.push_back(region + "/" + content.maps["ascent"]);
            return roster;
        };
        readers.emit = [this](const std::string& event, const Json& payload) {
            std::lock_guard<std::mutex> lock(mu);
            sent.emplace_back(event, payload);
        };
    }
    // The order lets each feed end: the running flag goes off, a held read is let go, and the
    // clock moves because a sleeping feed looks at the flag after its pause. The threads use the
    // fixture's members and must be joined before these go away.
    void TearDown() override {
        app::overlay_feed_running().store(false);
        {
            std::lock_guard<std::mutex> lock(mu);
            // Changed under the mutex, so a feed between its check and its wait can't miss the
            // notify.
            hold_presence = false;
        }
        cv.notify_all();
        fake.clock.set_auto_advance(true);
        fake.clock.advance(app::kOverlayFeedPause);
        for (auto& t : threads) t.join();
    }

    // Starts one feed the way a show does.
    void start_feed() {
        ++feeds;
        threads.emplace_back([this] { app::overlay_feed(readers); });
    }
    void show() {
        app::overlay_feed_running().store(true);
        // exchange sets the flag and tells whether a feed was already alive, so a second show does
        // not start a second one. The running flag is set first, since a new feed that found it
        // off could end at once.
        if (!app::overlay_feed_alive().exchange(true)) start_feed();
    }
    // Waits until a feed sleeps its pause after pass `n` (counted by presence reads).
    void wait_pause(int n) {
        // A sleeper on the clock means that the pass is over, so the list of sent events is
        // complete for pass n.
        ASSERT_TRUE(fake.clock.wait_for_sleepers(1));
        std::lock_guard<std::mutex> lock(mu);
        ASSERT_EQ(presence_reads, n);
    }
    void next_pass(int n) {
        fake.clock.advance(app::kOverlayFeedPause);
        std::unique_lock<std::mutex> lock(mu);
        // Waits for the read first: right after the advance the clock may still count the old
        // sleeper. The 20 s are real time, a limit for a feed that hangs.
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return presence_reads >= n; }));
        // wait_pause takes the same mutex, which one thread can't lock twice.
        lock.unlock();
        wait_pause(n);
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<std::string> out;
        for (auto& [e, p] : sent) out.push_back(e);
        return out;
    }

    testing_support::ScopedFakeClock fake;
    app::OverlayFeedReaders readers;
    std::mutex mu;
    std::condition_variable cv;
    Json status = {{"running", false}};
    Json roster = nullptr;
    bool hold_presence = false, fail_presence = false;
    int presence_reads = 0, feeds = 0;
    std::vector<Json> logged;
    std::vector<std::string> roster_asks;
    std::vector<std::pair<std::string, Json>> sent;
    std::vector<std::thread> threads;
};

TEST_F(Feed, ClientNotRunningEachPassSendsTheDefaultStateOnly) {
    show();
    wait_pause(1);
    next_pass(2);
    const Json off = {
        {"inGame", false}, {"map", ""}, {"scoreAlly", nullptr}, {"scoreEnemy", nullptr}, {"state", "off"}};
    std::lock_guard<std::mutex> lock(mu);
    ASSERT_EQ(sent.size(), 2u);
    for (auto& [event, payload] : sent) {
        EXPECT_EQ(event, "overlay:state");
        EXPECT_EQ(payload, off);
    }
    EXPECT_EQ(logged, (std::vector<Json>{status, status}));
    EXPECT_TRUE(roster_asks.empty());
}

TEST_F(Feed, InAMatchTheStateThenTheRosterUnlessThereIsNone) {
    status = {{"running", true}, {"state", "INGAME"}, {"inGame", true}, {"map", "Ascent"}, {"scoreAlly", 1}};
    roster = {{"map", "Ascent"}, {"allies", Json::array({{{"name", "Ana"}}})}, {"enemies", Json::array()}};
    show();
    wait_pause(1);
    EXPECT_EQ(events(), (std::vector<std::string>{"overlay:state", "overlay:data"}));
    {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(sent[1].second, roster);
        EXPECT_EQ(roster_asks, std::vector<std::string>{"eu/Ascent"});
        // With no roster the reader is still asked, hence two asks below, but overlay:data is not
        // sent.
        roster = nullptr;
    }
    next_pass(2);
    EXPECT_EQ(events(), (std::vector<std::string>{"overlay:state", "overlay:data", "overlay:state"}));
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(roster_asks.size(), 2u);
}

TEST_F(Feed, AFailingPresenceReadSendsNothingThatPassAndTheNextPassRuns) {
    status = {{"running", true}, {"state", "INGAME"}, {"inGame", true}};
    fail_presence = true;
    show();
    wait_pause(1);
    EXPECT_TRUE(events().empty());
    next_pass(2);
    EXPECT_EQ(events(), std::vector<std::string>{"overlay:state"});  // in a match, no roster yet
}

TEST_F(Feed, AHideDuringAPassGivesAtMostThatPassThenTheFeedEnds) {
    FakeWindow w;
    hold_presence = true;
    EXPECT_EQ(app::overlay_toggle(w, [this] { start_feed(); }), Json({{"visible", true}}));
    {
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return presence_reads == 1; }));
    }
    EXPECT_EQ(app::overlay_toggle(w, [this] { start_feed(); }), Json({{"visible", false}}));
    {
        std::lock_guard<std::mutex> lock(mu);
        hold_presence = false;
    }
    cv.notify_all();
    // The pass under way when the hide came still runs to its end and sends its state; the flag is
    // looked at after the pause.
    wait_pause(1);
    EXPECT_EQ(events(), std::vector<std::string>{"overlay:state"});
    fake.clock.advance(app::kOverlayFeedPause);
    threads.back().join();
    // Cleared because TearDown joins what is left, and a thread can't be joined twice.
    threads.clear();
    EXPECT_FALSE(app::overlay_feed_alive().load());
    EXPECT_EQ(events().size(), 1u);
    EXPECT_EQ(presence_reads, 1);
}

TEST_F(Feed, HideAndShowWithinAPassKeepOneFeedAndAShowAfterItEndedStartsTheNext) {
    FakeWindow w;
    const auto start = [this] { start_feed(); };
    app::overlay_toggle(w, start);
    wait_pause(1);
    app::overlay_toggle(w, start);  // hide
    app::overlay_toggle(w, start);  // show again before the feed looks
    // The feed slept through both toggles, so it is still alive and finds the running flag on when
    // it wakes: no second start.
    EXPECT_EQ(feeds, 1);
    next_pass(2);
    // A second feed would show as a second sleeper.
    EXPECT_EQ(fake.clock.sleepers(), 1);
    EXPECT_EQ(events().size(), 2u);

    app::overlay_toggle(w, start);  // hide; the feed ends after its pause
    fake.clock.advance(app::kOverlayFeedPause);
    threads.back().join();
    threads.clear();
    EXPECT_FALSE(app::overlay_feed_alive().load());
    app::overlay_toggle(w, start);
    EXPECT_EQ(feeds, 2);
    // The count goes on across feeds: the first made two reads, so the new one's first read is the
    // third.
    wait_pause(3);
    EXPECT_EQ(events().size(), 3u);
}

TEST(OverlayFeedReaders, RegionFromTheStoreWithNaForAnythingButText) {
    testing_support::TempDir dir;
    core::Store store(dir / "settings.json");
    const auto readers = app::program_feed_readers(store, platform::AppHandle());
    EXPECT_EQ(readers.region(), "na");
    // The same readers object gives all three answers, so the store is read at each call and not
    // once at the start.
    store.set("riotRegion", 5);
    EXPECT_EQ(readers.region(), "na");
    store.set("riotRegion", "eu");
    EXPECT_EQ(readers.region(), "eu");
}

}  // namespace
