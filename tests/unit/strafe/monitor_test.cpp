// The counter-strafe classifier, the session states, the ticker and the events, on the test clock.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../core/test_support.h"
#include "app/strafe/strafe.h"
#include "tests/support/fake_clock.h"

using app::StrafeMonitor;
using core::Json;
using platform::InputKind;
using namespace std::chrono_literals;

namespace {

// Gathers what the monitor emits. `add` and `size` take the lock because the ticker test emits
// from a second thread; the tests index `events` directly only once no emit is under way.
struct Sent {
    std::mutex mu;
    std::vector<std::pair<std::string, Json>> events;
    void add(const std::string& e, const Json& p) {
        std::lock_guard<std::mutex> lock(mu);
        events.emplace_back(e, p);
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(mu);
        return events.size();
    }
};

// One monitor on a fake clock per test. Member order matters: the clock is in place before the
// monitor is built, and `sent`, which the callback reaches through `this`, is built before the
// monitor and destroyed after it.
class MonitorTest : public ::testing::Test {
protected:
    testing_support::LogTap log;  // the commands write their records to the test log
    testing_support::ScopedFakeClock fake;
    Sent sent;
    StrafeMonitor monitor{[this](const std::string& e, const Json& p) { sent.add(e, p); }};

    // Milliseconds on the fake clock, the unit `at` subtracts and passes back to `advance`.
    std::int64_t elapsed() { return fake.clock.elapsed().count(); }
    // Moves the clock to `at` ms after the test began and delivers the event there.
    void at(std::int64_t ms, InputKind kind) {
        // Event times may repeat but not go back. A failure here ends only this helper, so the
        // event is not delivered and the calling test goes on.
        ASSERT_GE(ms, elapsed());
        // For a time equal to the present the advance is zero, so events in the same millisecond
        // are told apart by call order alone.
        fake.clock.advance(std::chrono::milliseconds(ms - elapsed()));
        monitor.on_input_event(kind);
    }
};

constexpr auto Ap = InputKind::APress, Ar = InputKind::ARelease, Dp = InputKind::DPress, Dr = InputKind::DRelease,
               L = InputKind::LeftPress, O = InputKind::Other;

// Cuts a snapshot down to what the case table can state. Session start and length are left out
// because they depend on where the case lies on the shared clock, and each sample's result because
// the `clicks` counters show it.
Json counts(const Json& s) {
    Json deltas = Json::array();
    for (const auto& x : s["deltaSamples"]) deltas.push_back(x["delta"]);
    return {{"switches", s["switches"]},       {"clicks", s["clicks"]}, {"panic", s["panic"]},
            {"totalClicks", s["totalClicks"]}, {"deltas", deltas},      {"avgDelta", s["avgDelta"]}};
}

// Builds the same shape as `counts`, so one comparison covers a whole case. A null `avg` stands
// for no measured click: there is no average then, not an average of 0.
Json expect(int switches, int early, int ideal, int late, int no_switch, int panic, int total, Json deltas, Json avg) {
    return {{"switches", switches},
            {"clicks", {{"early", early}, {"ideal", ideal}, {"late", late}, {"noSwitch", no_switch}}},
            {"panic", panic},
            {"totalClicks", total},
            {"deltas", deltas},
            {"avgDelta", avg}};
}

// Each limit is tried on both sides: 160/161 ms for a switch after a release, 64/65, 220/221 and
// 600/601 ms for a click after a switch, and 79/80 ms between clicks for panic.
TEST_F(MonitorTest, ClassifiesSwitchesAndClicks) {
    struct Case {
        const char* what;
        // Times are offsets in ms from the start of the case, in rising order as `at` demands.
        std::vector<std::pair<std::int64_t, InputKind>> events;
        Json want;
    };
    // With no measured click the delta list is an empty array, not null.
    const Json none = Json::array();
    // A click's delta runs from the press that made the switch: {0, Dp}, {10, Ap}, {74, L} gives
    // 74 - 10 = 64, early. A click uses up its switch, so with a click at 110 and another at 300
    // only the first is measured (100) and the second counts as noSwitch.
    const std::vector<Case> cases = {
        {"press 160 ms after the other key's release switches",
         {{0, Dp}, {100, Dr}, {260, Ap}},
         expect(1, 0, 0, 0, 0, 0, 0, none, nullptr)},
        {"press 161 ms after it does not", {{0, Dp}, {100, Dr}, {261, Ap}}, expect(0, 0, 0, 0, 0, 0, 0, none, nullptr)},
        {"press while the other key is held switches at any time",
         {{0, Dp}, {5000, Ap}},
         expect(1, 0, 0, 0, 0, 0, 0, none, nullptr)},
        {"auto-repeated presses count once",
         {{0, Dp}, {10, Ap}, {40, Ap}, {70, Ap}, {100, Dp}},
         expect(1, 0, 0, 0, 0, 0, 0, none, nullptr)},
        {"back and forth",
         {{0, Ap}, {10, Dp}, {20, Ar}, {30, Dr}, {40, Ap}},
         expect(2, 0, 0, 0, 0, 0, 0, none, nullptr)},
        {"a release without a press only sets its time",
         {{0, Dr}, {100, Ap}},
         expect(1, 0, 0, 0, 0, 0, 0, none, nullptr)},
        {"64 ms early", {{0, Dp}, {10, Ap}, {74, L}}, expect(1, 1, 0, 0, 0, 0, 1, {64}, 64)},
        {"65 ms ideal", {{0, Dp}, {10, Ap}, {75, L}}, expect(1, 0, 1, 0, 0, 0, 1, {65}, 65)},
        {"220 ms ideal", {{0, Dp}, {10, Ap}, {230, L}}, expect(1, 0, 1, 0, 0, 0, 1, {220}, 220)},
        {"221 ms late", {{0, Dp}, {10, Ap}, {231, L}}, expect(1, 0, 0, 1, 0, 0, 1, {221}, 221)},
        {"600 ms late", {{0, Dp}, {10, Ap}, {610, L}}, expect(1, 0, 0, 1, 0, 0, 1, {600}, 600)},
        {"601 ms is a click without a switch",
         {{0, Dp}, {10, Ap}, {611, L}},
         expect(1, 0, 0, 0, 1, 0, 1, none, nullptr)},
        {"a stale switch stays stale",
         {{0, Dp}, {10, Ap}, {700, L}, {900, L}},
         expect(1, 0, 0, 0, 2, 0, 2, none, nullptr)},
        {"the second click after one switch has none",
         {{0, Dp}, {10, Ap}, {110, L}, {300, L}},
         expect(1, 0, 1, 0, 1, 0, 2, {100}, 100)},
        {"a newer switch replaces the pending one",
         {{0, Dp}, {10, Ap}, {15, Dr}, {18, Ar}, {20, Dp}, {50, L}},
         expect(2, 1, 0, 0, 0, 0, 1, {30}, 30)},
        {"clicks 79 ms apart: panic", {{0, L}, {79, L}}, expect(0, 0, 0, 0, 2, 1, 2, none, nullptr)},
        {"clicks 80 ms apart: none", {{0, L}, {80, L}}, expect(0, 0, 0, 0, 2, 0, 2, none, nullptr)},
        {"deltas 100 and 101 average 101",
         {{0, Dp}, {10, Ap}, {110, L}, {1000, Dr}, {1001, Dp}, {1102, L}},
         expect(2, 0, 2, 0, 0, 0, 2, {100, 101}, 101)},
        {"other keys change nothing",
         {{0, Dp}, {10, O}, {20, Ap}, {30, O}},
         expect(1, 0, 0, 0, 0, 0, 0, none, nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The monitor is shared by all cases and not stopped between them, so this start must also
        // clear counts and held keys. The first case leaves A down, and the second opens with a D
        // press yet expects 0 switches.
        monitor.strafe_start();
        const auto base = elapsed();
        for (const auto& [ms, kind] : c.events) at(base + ms, kind);
        EXPECT_EQ(counts(monitor.strafe_get_stats()), c.want);
        // Puts this case's key releases and clicks far outside the 160 ms and 80 ms windows before
        // the next case begins.
        fake.clock.advance(10s);
    }
}

TEST_F(MonitorTest, MeasuredClicksAloneGoOutAtOnceAsTwoEventsWithOneSnapshot) {
    monitor.strafe_start();
    // Only the click at 30 is measured: 30 - 10 = 20 ms, early. The click at 40 finds the switch
    // used up, and it sends nothing although it changes the counters.
    for (auto [ms, kind] :
         std::vector<std::pair<int, InputKind>>{{0, Dp}, {10, Ap}, {20, Ar}, {30, L}, {40, L}, {41, O}})
        at(ms, kind);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.events[0].first, "strafe:update");
    EXPECT_EQ(sent.events[1].first, "overlay:strafe");
    // Both listeners must get the same numbers, so one snapshot serves both events.
    EXPECT_EQ(sent.events[0].second, sent.events[1].second);
    const Json& s = sent.events[0].second;
    EXPECT_EQ(s["deltaSamples"], Json::parse(R"([{"delta": 20, "result": "early"}])"));
    // The clock stands at 41 by now; 30 shows that the snapshot was taken at the click itself.
    EXPECT_EQ(s["sessionMs"], 30);
    // The click at 40 came after this snapshot and is not in it.
    EXPECT_EQ(s["totalClicks"], 1);
}

TEST_F(MonitorTest, KeepsTheLast200SamplesAndAveragesThem) {
    monitor.strafe_start();
    std::int64_t t = 0;
    // Deltas 1, 2, ..., 201: the first is dropped, the mean of 2..201 is 101.5, which rounds to 102.
    for (int d = 1; d <= 201; ++d) {
        // The previous round let go of A more than 1.7 s ago, so this press is no switch.
        at(t, Dp);
        at(t + 1, Dr);
        // D went up 1 ms earlier, well within 160 ms, so this press is the switch that the click
        // `d` ms later is measured from.
        at(t + 2, Ap);
        at(t + 2 + d, L);
        // Lets go of A so that the next round's D press does not find it held, which would make it
        // a switch at any distance.
        at(t + 2 + d, Ar);
        // Rounds 2000 ms apart leave room for the longest one, 203 ms, and keep clicks too far
        // apart for panic.
        t += 2000;
    }
    const Json s = monitor.strafe_get_stats();
    ASSERT_EQ(s["deltaSamples"].size(), 200u);
    EXPECT_EQ(s["deltaSamples"][0]["delta"], 2);
    // Samples stay in order of arrival: the oldest is dropped from the front and the newest is
    // last.
    EXPECT_EQ(s["deltaSamples"][199]["delta"], 201);
    EXPECT_EQ(s["avgDelta"], 102);
    // Deltas 1 to 64 are early. Counting from the kept samples would give 63, as delta 1 was
    // dropped.
    EXPECT_EQ(s["clicks"]["early"], 64);  // counters keep every click, not only the kept ones
}

TEST_F(MonitorTest, WhileOffInputChangesNothingAndSendsNothing) {
    const Json before = monitor.strafe_get_stats();
    // In an open session this would be a switch, an ideal click at 90 ms and a panic click 20 ms
    // after it, so any leak past the flags would show in the snapshot.
    for (auto [ms, kind] : std::vector<std::pair<int, InputKind>>{{0, Dp}, {10, Ap}, {100, L}, {120, L}}) at(ms, kind);
    EXPECT_EQ(monitor.strafe_get_stats(), before);
    // A tick with neither flag set sends nothing either.
    monitor.tick();
    EXPECT_EQ(sent.size(), 0u);
    // After a session closed, too.
    monitor.strafe_start();
    // The snapshot that stop returns is already the closed one, so it can serve as the reference
    // for what follows.
    const Json closed = monitor.strafe_stop();
    // A switch and a 90 ms click again, now against a closed session. Only the snapshot is
    // compared, since the stop itself has sent its final two events.
    at(200, Dp);
    at(210, Ap);
    at(300, L);
    EXPECT_EQ(monitor.strafe_get_stats(), closed);
}

// `sessionMs` must be 0 although `sessionStart` is 0 too: without a session the length is not
// worked out as the present time minus the start.
TEST_F(MonitorTest, BeforeAnySessionTheSnapshotIsEmpty) {
    EXPECT_EQ(monitor.strafe_get_stats(), Json::parse(R"({"avgDelta": null,
        "clicks": {"early": 0, "ideal": 0, "late": 0, "noSwitch": 0}, "deltaSamples": [], "panic": 0,
        "running": false, "sessionMs": 0, "sessionStart": 0, "switches": 0, "totalClicks": 0})"));
}

// A session has two possible users, the Monitor view and the overlay, and runs while at least one
// is on. The view's start resets a running session; the overlay's does so only by opening a new
// one.
TEST_F(MonitorTest, SessionStates) {
    enum Op { Start, Stop, OverlayOn, OverlayOff, Measure, Wait };
    // One action and what the snapshot must show right after it.
    struct Step {
        Op op;
        bool running;
        std::int64_t session_ms;  // after the step
        int total_clicks;
    };
    // Cases share one monitor, so each must end with both users off. Those that open with
    // OverlayOn then show that the overlay, too, starts a new session from zero.
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Measure: a switch and a click 100 ms later; Wait: one second. Every step but Wait takes 0 ms.
    const std::vector<Case> cases = {
        {"a Monitor session closes on stop and keeps its counts",
         {{Start, true, 0, 0},
          {Measure, true, 100, 1},
          {Wait, true, 1100, 1},
          {Stop, false, 1100, 1},
          {Wait, false, 1100, 1}}},
        {"stop while the overlay's coach runs keeps the session going",
         {{Start, true, 0, 0},
          {OverlayOn, true, 0, 0},
          {Measure, true, 100, 1},
          {Stop, true, 100, 1},
          {Wait, true, 1100, 1},
          {Measure, true, 1200, 2},
          {OverlayOff, false, 1200, 2},
          {Wait, false, 1200, 2}}},
        {"start while the overlay's coach runs resets",
         {{OverlayOn, true, 0, 0},
          {Measure, true, 100, 1},
          {Wait, true, 1100, 1},
          {Start, true, 0, 0},
          {Stop, true, 0, 0},
          {OverlayOff, false, 0, 0}}},
        {"the overlay joins a running Monitor session without a reset",
         {{Start, true, 0, 0},
          {Measure, true, 100, 1},
          {OverlayOn, true, 100, 1},
          {OverlayOff, true, 100, 1},
          {Wait, true, 1100, 1},
          {Stop, false, 1100, 1}}},
        {"an overlay session alone", {{OverlayOn, true, 0, 0}, {Measure, true, 100, 1}, {OverlayOff, false, 100, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int n = 0;
        for (const auto& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(++n));
            switch (step.op) {
                case Start: monitor.strafe_start(); break;
                case Stop: monitor.strafe_stop(); break;
                case OverlayOn: monitor.set_overlay_monitoring(true); break;
                case OverlayOff: monitor.set_overlay_monitoring(false); break;
                case Measure:
                    // A release needs no press before it to set its time, so this makes the A
                    // press in the same millisecond a switch, and does so again on a second
                    // Measure.
                    at(elapsed(), InputKind::DRelease);
                    at(elapsed(), InputKind::APress);
                    // Without this release A would stay held, and the press of the next Measure
                    // would pass for an auto-repeat.
                    at(elapsed(), InputKind::ARelease);
                    at(elapsed() + 100, InputKind::LeftPress);
                    break;
                case Wait: fake.clock.advance(1s); break;
            }
            const Json s = monitor.strafe_get_stats();
            EXPECT_EQ(s["running"], step.running);
            EXPECT_EQ(s["sessionMs"], step.session_ms);
            EXPECT_EQ(s["totalClicks"], step.total_clicks);
        }
        // Checks the flags themselves and not just `running`: one left set would make the next
        // case join this session.
        EXPECT_FALSE(monitor.strafe_monitor_active.load());
        EXPECT_FALSE(monitor.strafe_overlay_active.load());
        fake.clock.advance(10s);
    }
}

TEST_F(MonitorTest, StartAndStopWriteTheirRecordsAndTheOverlayLogsNothing) {
    monitor.strafe_start();
    // The overlay goes on and off inside the view's session, so a record or an event of its own
    // would break the counts of two below.
    monitor.set_overlay_monitoring(true);
    monitor.set_overlay_monitoring(false);
    monitor.strafe_stop();
    std::vector<Json> mine;
    // Keeps the records whose step begins with "monitor:", as the log may hold others; `rfind`
    // from position 0 is a prefix test.
    for (auto& r : log.records())
        if (r["step"].get<std::string>().rfind("monitor:", 0) == 0) mine.push_back(r);
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_EQ(mine[0]["step"], "monitor:start");
    EXPECT_EQ(mine[1]["step"], "monitor:stop");
    for (auto& r : mine) EXPECT_EQ(r.size(), 2u) << r.dump();  // "at" and "step" only
    ASSERT_EQ(sent.size(), 2u);                                // the stop's final snapshot alone
    EXPECT_EQ(sent.events[0].second["running"], false);
}

// The Monitor view and the overlay's coach on one session: it ends once, when the last of them
// goes off, with one final snapshot; its length stays as it was then.
TEST_F(MonitorTest, BothUsersEndTheSessionOnceAndTheLastSendsItsFinalSnapshot) {
    // The two values that tell an open session from a closed one, as a pair so that one comparison
    // checks both.
    auto state = [&](const Json& s) {
        return std::make_pair(s["running"].get<bool>(), s["sessionMs"].get<std::int64_t>());
    };
    using State = std::pair<bool, std::int64_t>;
    monitor.strafe_start();
    const Json start = monitor.strafe_get_stats()["sessionStart"];
    monitor.set_overlay_monitoring(true);
    fake.clock.advance(43s);
    // Stop switches off the view alone. The overlay is still on, so the returned snapshot is of a
    // running session, and no final snapshot goes out.
    EXPECT_EQ(state(monitor.strafe_stop()), State(true, 43000));
    fake.clock.advance(1s);
    EXPECT_EQ(state(monitor.strafe_stop()), State(true, 44000));  // a second Stop changes nothing
    EXPECT_EQ(sent.size(), 0u);

    monitor.set_overlay_monitoring(false);  // the overlay closes: the session ends
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.events[0].first, "strafe:update");
    EXPECT_EQ(sent.events[1].first, "overlay:strafe");
    // 43 s and then 1 s have passed since the start; the first Stop at 43 s did not freeze the
    // length.
    EXPECT_EQ(state(sent.events[0].second), State(false, 44000));
    EXPECT_EQ(sent.events[0].second["sessionStart"], start);

    // Later stops and overlay closes, with no session open, keep its length and send nothing.
    fake.clock.advance(29s);
    // 29 s later the length is still 44000: it was fixed when the session ended and is not worked
    // out from the present time.
    EXPECT_EQ(state(monitor.strafe_stop()), State(false, 44000));
    monitor.set_overlay_monitoring(false);
    fake.clock.advance(5s);
    EXPECT_EQ(state(monitor.strafe_get_stats()), State(false, 44000));
    EXPECT_EQ(sent.size(), 2u);

    // The other way round: the overlay's session outlives its close while the view has it on,
    // and the view's Stop ends it.
    monitor.set_overlay_monitoring(true);
    monitor.strafe_start();
    fake.clock.advance(10s);
    monitor.set_overlay_monitoring(false);
    // The view still has the session on, so the overlay's close is not its end and the count stays
    // at 2.
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(state(monitor.strafe_stop()), State(false, 10000));
    // Two more events for the second session's single end.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(state(sent.events[2].second), State(false, 10000));
}

TEST_F(MonitorTest, ASessionKeepsItsStartWhenTheClockStepsBack) {
    // A clock whose wall time the test sets by hand, since it has to run backwards. Its steady
    // time stands still, so the times checked here follow the wall time alone.
    struct BackClock : core::Clock {
        std::int64_t ms = 1'700'000'000'000;
        std::chrono::system_clock::time_point wall_now() override {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
        }
        std::chrono::steady_clock::time_point steady_now() override { return {}; }
        void sleep_for(std::chrono::milliseconds) override {}
    } back;
    // The clock is shared by the whole process and now points at a local, so it must be set back
    // before the test returns. Only EXPECTs stand in between: a failed ASSERT would leave early
    // and skip that.
    core::set_clock(&back);
    monitor.strafe_start();
    monitor.on_input_event(Dp);
    back.ms -= 50;
    monitor.on_input_event(Ap);  // the held D makes it a switch
    back.ms -= 50;
    monitor.on_input_event(L);  // before its switch: delta 0, early
    back.ms -= 10;
    monitor.on_input_event(L);  // before the last click: counts as no time, a panic click
    Json s = monitor.strafe_get_stats();
    // The clock now reads 110 ms before the session's start; the length is held at 0 and does not
    // go negative.
    EXPECT_EQ(s["sessionMs"], 0);
    EXPECT_EQ(s["deltaSamples"], Json::parse(R"([{"delta": 0, "result": "early"}])"));
    EXPECT_EQ(s["panic"], 1);
    // Closing with the clock behind the start keeps to the same floor of 0.
    s = monitor.strafe_stop();
    EXPECT_EQ(s["sessionMs"], 0);
    core::set_clock(&fake.clock);
}

// A key or click whose flags were read just before the session's last user switched off: the
// clock, read between the flags and the lock, ends the session there. The closed session keeps
// its counts, and its final snapshot stays the last one sent.
TEST_F(MonitorTest, AnEventAsTheSessionEndsLeavesTheClosedSessionAlone) {
    // Forces on one thread what would otherwise need two threads to meet at the right moment:
    // reading the time runs `end`, which closes the session while `on_input_event` is halfway
    // through.
    struct EndingClock : core::Clock {
        explicit EndingClock(testing_support::FakeClock& t) : time(t) {}
        testing_support::FakeClock& time;
        std::function<void()> end;  // run at the next reading, once
        std::chrono::system_clock::time_point wall_now() override {
            // The callback is taken out before it is called, so a time reading inside it finds
            // `end` empty and does not run it again.
            if (auto f = std::exchange(end, nullptr)) f();
            return time.wall_now();
        }
        std::chrono::steady_clock::time_point steady_now() override { return time.steady_now(); }
        void sleep_for(std::chrono::milliseconds d) override { time.sleep_for(d); }
    } ending(fake.clock);
    // Wraps the fake clock and does not replace it, so `at` and `advance` still move the time that
    // is read here.
    core::set_clock(&ending);
    struct User {
        const char* what;
        std::function<void()> on, off;
    };
    const std::vector<User> users = {
        {"the Monitor view", [&] { monitor.strafe_start(); }, [&] { monitor.strafe_stop(); }},
        {"the overlay", [&] { monitor.set_overlay_monitoring(true); }, [&] { monitor.set_overlay_monitoring(false); }},
    };
    for (const auto& user : users) {
        // Had the event counted, the click would be 100 ms after its switch, ideal, and the press
        // a switch because A is held.
        for (InputKind kind : {L, Dp}) {  // a measured click; a press that would be a switch
            SCOPED_TRACE(std::string(user.what) + (kind == L ? ", a click" : ", a press"));
            user.on();
            at(elapsed(), Dp);
            at(elapsed() + 10, Dr);
            at(elapsed() + 10, Ap);  // a switch, pending, and A held
            fake.clock.advance(100ms);
            const std::size_t before = sent.size();
            // Set only now, after the setup events, so that the next time reading is the one made
            // for the event under test.
            ending.end = user.off;
            monitor.on_input_event(kind);
            // A measured click that still got through would send two events more, four in all.
            EXPECT_EQ(sent.size(), before + 2);  // the final snapshot, as two events
            EXPECT_EQ(sent.events.back().second["running"], false);
            // This catches the press, which sends nothing by itself: a switch counted after the
            // close would make the two snapshots differ.
            EXPECT_EQ(monitor.strafe_get_stats(), sent.events.back().second);
            fake.clock.advance(10s);
        }
    }
    // Back to the fixture's clock before `ending` and the callbacks it may hold go out of scope.
    core::set_clock(&fake.clock);
}

TEST_F(MonitorTest, AFailedEmitIsIgnoredAndTheSecondStillTried) {
    std::vector<std::string> tried;
    // A monitor of its own, as the fixture's emitter does not throw. Each attempt is noted before
    // the throw, so `tried` shows the calls made and not the deliveries.
    StrafeMonitor failing([&](const std::string& e, const Json&) {
        tried.push_back(e);
        throw std::runtime_error("window gone");
    });
    failing.strafe_start();
    failing.on_input_event(Dp);
    // D is held, so this is a switch, and the click 100 ms later is measured and must emit.
    failing.on_input_event(Ap);
    fake.clock.advance(100ms);
    EXPECT_NO_THROW(failing.on_input_event(L));
    EXPECT_EQ(tried, (std::vector<std::string>{"strafe:update", "overlay:strafe"}));
    // The click is counted even though neither event got out.
    EXPECT_EQ(failing.strafe_get_stats()["clicks"]["ideal"], 1);
}

TEST_F(MonitorTest, TheTickerSendsASnapshotEverySecondWhileEitherFlagIsSet) {
    std::atomic<bool> stop{false};
    std::thread ticker([&] { app::run_strafe_ticker(monitor, stop); });
    // Runs one full pass of the ticker in step with the test. The clock may move only once the
    // ticker sleeps, or the advance could come before the sleep it is meant to end.
    auto tick = [&] {
        ASSERT_TRUE(fake.clock.wait_for_sleepers(1));
        // The count of sleeps tells a new sleep from the old one; the number of sleepers alone
        // could still include the thread that has yet to wake.
        const long before = fake.clock.sleeps();
        fake.clock.advance(1s);
        // The pass is over once the ticker sleeps again.
        for (int i = 0; i < 20000 && fake.clock.sleeps() == before; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(fake.clock.wait_for_sleepers(1));
    };
    tick();
    // The ticker runs before any session too, and with both flags off a pass sends nothing.
    EXPECT_EQ(sent.size(), 0u);
    monitor.set_overlay_monitoring(true);
    tick();
    tick();  // nothing changed: a snapshot all the same
    // Two passes with two events each.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent.events[2].first, "strafe:update");
    EXPECT_EQ(sent.events[3].first, "overlay:strafe");
    // The second pass comes 2 s after the overlay opened the session.
    EXPECT_EQ(sent.events[3].second["sessionMs"], 2000);
    monitor.strafe_start();
    tick();
    // With both flags set a pass still sends one snapshot, so two events are added and not four.
    EXPECT_EQ(sent.size(), 6u);
    monitor.set_overlay_monitoring(false);
    // The overlay's close left the view on, so this stop is what ends the session and sends the
    // final two events.
    monitor.strafe_stop();
    EXPECT_EQ(sent.size(), 8u);  // the final snapshot, then none
    tick();
    EXPECT_EQ(sent.size(), 8u);
    // Set before the clock moves: the ticker wakes from its last sleep and finds it. The other way
    // round it could go back to sleep on a clock that nobody advances, and `join` would hang.
    stop = true;
    fake.clock.advance(1s);
    ticker.join();
}

}  // namespace
