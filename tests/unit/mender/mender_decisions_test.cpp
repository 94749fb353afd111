/*
 * Runs tables of inputs through the decisions behind watching and repairing: what the command line
 * asks for, what one watch pass concludes, how far a repeated repair escalates and what the dialog
 * then says. Process ends, run states and times are handed in as plain values, so the limits can
 * be tested to the millisecond without starting a program. The parts follow one another: the
 * watched process id comes from the command line, a pass yields an outcome, and reason and level
 * select the wording and buttons, whose ids map to short names.
 */
#include <gtest/gtest.h>

#include "mender/actions.h"
#include "mender/escalation.h"
#include "mender/watch.h"

namespace {

using core::Json;
using namespace std::chrono_literals;

TEST(MenderCommandLine, WatchNeedsA32BitDecimalIdAndAnythingElseIsManual) {
    using mender::Mode;
    // Only an exact first argument leads to watching; once it is given, a missing or bad id means
    // Quit and does not fall back to Manual.
    struct Case {
        std::vector<std::string> args;
        Mode mode;
        // Stays 0 in every mode but Watch.
        std::uint32_t pid;
    };
    // 4294967295 is the largest 32-bit value and one more is refused, not wrapped to 0. A leading
    // plus and leading zeros are accepted, and "0042" is read as decimal 42, not as octal 34.
    // Arguments after the id are ignored.
    const std::vector<Case> cases = {
        {{}, Mode::Manual, 0},
        {{"--watch"}, Mode::Quit, 0},
        {{"--watch", ""}, Mode::Quit, 0},
        {{"--watch", "abc"}, Mode::Quit, 0},
        {{"--watch", "-5"}, Mode::Quit, 0},
        {{"--watch", "4294967296"}, Mode::Quit, 0},
        {{"--watch", "+"}, Mode::Quit, 0},
        {{"--watch", "12x"}, Mode::Quit, 0},
        {{"--watch", "4294967295"}, Mode::Watch, 4294967295u},
        {{"--watch", "+42"}, Mode::Watch, 42},
        {{"--watch", "0042", "more", "args"}, Mode::Watch, 42},
        {{"--WATCH", "42"}, Mode::Manual, 0},
        {{"-watch", "42"}, Mode::Manual, 0},
        {{"anything"}, Mode::Manual, 0},
    };
    for (const auto& c : cases) {
        const auto cl = mender::parse_command_line(c.args);
        EXPECT_EQ(cl.mode, c.mode) << testing::PrintToString(c.args);
        EXPECT_EQ(cl.pid, c.pid) << testing::PrintToString(c.args);
    }
}

TEST(MenderWatch, EachPassDecidesFromTheEndThePhaseThePidAndTheTime) {
    using mender::PassOutcome;
    // A fixed point instead of the current time: only the distance from it counts, so a case can
    // sit exactly on the limit.
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    struct Case {
        const char* name;
        // Readiness is carried from pass to pass in the watch state. Once set it stays, even if
        // the run state says "starting" again.
        bool ready_before;
        bool ended;
        Json state;
        bool shutting;
        std::chrono::milliseconds since;
        PassOutcome outcome;
        bool ready_after;
    };
    // The pid equals the 77 that the watch states below are built with, so this state counts as
    // the watched process's own.
    const Json starting = {{"phase", "starting"}, {"pid", 77}};
    // The limit is strict: 45000 ms still continues and 45001 ms does not. An end counts as a
    // crash only if readiness was seen before, otherwise as closed at the start; an updating or
    // exiting phase, or a system shutdown, makes it quiet. A whole number other than 77 means
    // another instance took over, while a pid that is negative, fractional or text is disregarded
    // and the watch goes on.
    const std::vector<Case> cases = {
        {"running, in time", false, false, starting, false, 10s, PassOutcome::Continue, false},
        {"45.000 s still in time", false, false, starting, false, 45000ms, PassOutcome::Continue, false},
        {"45.001 s is late", false, false, starting, false, 45001ms, PassOutcome::NotResponding, false},
        {"late while shutting down", false, false, starting, true, 50s, PassOutcome::Quiet, false},
        {"ready is never late", true, false, starting, false, 600s, PassOutcome::Continue, true},
        {"ready seen now", false, false, {{"phase", "ready"}, {"pid", 77}}, false, 90s, PassOutcome::Continue, true},
        {"ended after ready", true, true, starting, false, 1s, PassOutcome::Crashed, true},
        {"ended while opening", false, true, starting, false, 1s, PassOutcome::ClosedAtStart, false},
        {"ended updating", true, true, {{"phase", "updating"}, {"pid", 77}}, false, 1s, PassOutcome::Quiet, true},
        {"ended exiting", false, true, {{"phase", "exiting"}}, false, 1s, PassOutcome::Quiet, false},
        {"ended at shutdown", true, true, starting, true, 1s, PassOutcome::Quiet, true},
        {"another instance's pid",
         false,
         false,
         {{"phase", "starting"}, {"pid", 78}},
         false,
         1s,
         PassOutcome::Quiet,
         false},
        {"negative pid watched on", false, false, {{"pid", -1}}, false, 1s, PassOutcome::Continue, false},
        {"fractional pid watched on", false, false, {{"pid", 78.0}}, false, 1s, PassOutcome::Continue, false},
        {"text pid watched on", false, false, {{"pid", "78"}}, false, 1s, PassOutcome::Continue, false},
        {"no run state", false, true, nullptr, false, 1s, PassOutcome::ClosedAtStart, false},
        {"phase not a text", false, true, {{"phase", 3}}, false, 1s, PassOutcome::ClosedAtStart, false},
    };
    for (const auto& c : cases) {
        mender::WatchState st{77, t0, c.ready_before};
        // The pass changes the watch state it is given, which is why readiness is read from st
        // afterwards and not from the result.
        const auto r = mender::watch_pass(
            st, c.ended, c.state, [&] { return c.shutting; }, t0 + c.since);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(st.ready, c.ready_after) << c.name;
    }
    // The low 32 bits of a large pid are the watched process's.
    mender::WatchState st{77, t0, false};
    // 4294967296 is 2^32, so the low 32 bits are 77 again and the end is reported as the watched
    // process's own.
    EXPECT_EQ(mender::watch_pass(
                  st, true, Json{{"pid", 4294967296ull + 77}}, [] { return false; }, t0)
                  .outcome,
              PassOutcome::ClosedAtStart);
    // A late start reports the milliseconds of its allowance and the phase.
    const auto late = mender::watch_pass(
        st, false, starting, [] { return false; }, t0 + 45500ms);
    // This is the whole time since the start, not the 500 ms beyond the limit.
    EXPECT_EQ(late.ms, 45500);
    EXPECT_EQ(late.phase, "starting");
}

TEST(MenderEscalation, LevelsFollowTheLastRepairWithinFifteenMinutes) {
    // A fixed time in milliseconds, so each age below is exact.
    const std::int64_t now = 1'700'000'000'000;
    const std::int64_t min = 60'000;
    struct Case {
        const char* name;
        Json state;
        int level;
    };
    // A recent repair raises the stored level by one, up to 3: level 1 ten minutes ago gives 2,
    // level 3 stays 3. Recent means an age below 15 minutes, or 900000 ms; a time in the future
    // has a negative age and so counts as recent. A missing time is taken as 0, far too old.
    // Unusable states and levels give 1. The two huge levels guard the step itself, since adding
    // one before limiting would overflow.
    const std::vector<Case> cases = {
        {"no file", nullptr, 1},
        {"repair 10 minutes ago at level 1", {{"at", now - 10 * min}, {"level", 1}}, 2},
        {"repair 16 minutes ago", {{"at", now - 16 * min}, {"level", 1}}, 1},
        {"exactly 15 minutes is too old", {{"at", now - 15 * min}, {"level", 1}}, 1},
        {"level 3 five minutes ago", {{"at", now - 5 * min}, {"level", 3}}, 3},
        {"level 2 recently", {{"at", now - min}, {"level", 2}}, 3},
        {"level as text", {{"at", now - min}, {"level", "2"}}, 1},
        {"negative level", {{"at", now - min}, {"level", -4}}, 1},
        {"at in the future", {{"at", now + 60 * min}, {"level", 1}}, 2},
        {"at missing means 1970", {{"level", 2}}, 1},
        {"not an object", Json::array({1, 2}), 1},
        {"largest signed level stays 3", {{"at", now - min}, {"level", INT64_MAX}}, 3},
        {"level beyond the signed range stays 3", {{"at", now - min}, {"level", UINT64_MAX}}, 3},
        {"level 0 steps to 1", {{"at", now - min}, {"level", 0}}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(mender::repair_level(c.state, now), c.level) << c.name;
}

// Keeps the order of the buttons, so the comparisons below check their sequence as well as their
// presence.
std::vector<int> ids(const mender::DialogSpec& spec) {
    std::vector<int> out;
    for (const auto& b : spec.buttons) out.push_back(b.id);
    return out;
}

TEST(MenderEscalation, WordingAndButtonsByReasonLevelAndGrant) {
    // The suffix brings its own leading space because it is put straight before the full stop of a
    // sentence. An exit code of 0 and an unknown one both give nothing.
    EXPECT_EQ(mender::exit_code_suffix(true, 255), " (exit code 0xFF)");
    EXPECT_EQ(mender::exit_code_suffix(true, 0xC0000005u), " (exit code 0xC0000005)");
    EXPECT_EQ(mender::exit_code_suffix(true, 0), "");
    EXPECT_EQ(mender::exit_code_suffix(false, 9), "");

    struct Case {
        const char* reason;
        int level;
        // At levels 2 and 3 this adds 106 as the last button; at level 1 the crashed case has it
        // set and still does not offer 106.
        bool grant;
        const char* instruction;
        const char* content;
        std::vector<int> buttons;
    };
    // At level 1 the reason decides the heading and the extra button: 102 after a crash, 103 while
    // it may still open. From level 2 on the level decides the heading, and the reason remains
    // only in the text. The first button moves from 101 to 104 to 105 as the level rises.
    const std::vector<Case> cases = {
        {"crashed",
         1,
         true,
         "Tovrik Sightdeck closed unexpectedly",
         "It closed unexpectedly while it was running (exit code 0xFF).",
         {101, 102}},
        {"not-responding",
         1,
         false,
         "Tovrik Sightdeck isn't responding",
         "It has been opening for 45 seconds without showing its window.",
         {101, 103}},
        {"closed-at-start",
         1,
         false,
         "Tovrik Sightdeck didn't start correctly",
         "It closed while it was opening (exit code 0xFF).",
         {101}},
        {"closed-at-start",
         2,
         true,
         "Tovrik Sightdeck still isn't working",
         "It closed while it was opening (exit code 0xFF). This happened again soon after a repair.",
         {104, 101, 106}},
        {"crashed",
         2,
         false,
         "Tovrik Sightdeck still isn't working",
         "It closed unexpectedly while it was running (exit code 0xFF). This happened again soon after a repair.",
         {104, 101}},
        {"not-responding",
         3,
         true,
         "Repairing didn't fix Tovrik Sightdeck",
         "It has been opening for 45 seconds without showing its window. This happened again soon after a repair.",
         {105, 104, 106}},
    };
    for (const auto& c : cases) {
        // Each case passes a known exit code of 255, yet the not-responding texts must not show
        // it, as that process has not ended.
        const auto spec = mender::repair_dialog(c.reason, c.level, true, 255, c.grant);
        EXPECT_EQ(spec.instruction, c.instruction) << c.reason << c.level;
        EXPECT_EQ(spec.content, c.content) << c.reason << c.level;
        EXPECT_EQ(ids(spec), c.buttons) << c.reason << c.level;
        EXPECT_EQ(spec.icon, platform::DialogIcon::Warning);
    }
    // Opened by hand there is no level, so the repairs are offered together, with 106 placed
    // before 105 only when granted.
    EXPECT_EQ(ids(mender::manual_dialog(true)), (std::vector<int>{101, 104, 106, 105}));
    EXPECT_EQ(ids(mender::manual_dialog(false)), (std::vector<int>{101, 104, 105}));
    EXPECT_EQ(mender::manual_dialog(false).icon, platform::DialogIcon::Information);

    // The line break separates the button's label from its explanation. The 45 seconds must agree
    // with the limit that the watch passes are tested against.
    EXPECT_EQ(mender::button_text(103), "Keep waiting\nGive it another 45 seconds.");
    // The label is asked for, not spelled out, so this check survives a change of the download
    // page.
    EXPECT_EQ(mender::button_text(105), "Reinstall\nOpens " + mender::download_page_label() +
                                            " in your browser. Run the installer over this one; your sign-in and "
                                            "settings are kept.");
    EXPECT_EQ(mender::download_page_url().substr(0, 8), "https://");
    // An id without a name of its own, such as 7, is treated like 0, a closed dialog.
    for (auto [id, name] : std::vector<std::pair<int, const char*>>{{101, "repair"},
                                                                    {102, "restart"},
                                                                    {103, "wait"},
                                                                    {104, "reset"},
                                                                    {105, "reinstall"},
                                                                    {106, "send"},
                                                                    {0, "close"},
                                                                    {7, "close"}})
        EXPECT_STREQ(mender::choice_name(id), name);
}

}  // namespace
