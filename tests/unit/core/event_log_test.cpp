/*
 * Pins down how log records are timed, formatted, cut to length, appended and rotated. The
 * formatting tests pass a fixed time and compare whole lines, the file tests append inside
 * temporary folders, and the log_step tests read their records back through a LogTap. Threads and
 * then two processes write at once to show that lines stay whole. The two-process round depends on
 * an order of steps: the child is started, marker files line the writers up, and the log is read
 * only after the child has ended.
 */
#include "core/event_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/clock.h"
#include "test_support.h"

using core::Json;
using namespace testing_support;

namespace {

constexpr const char* kEpoch = "1970-01-01T00:00:00.000Z";

TEST(LogTime, FormatsUtcWithMillisecondsAndClampsBefore1970) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // Times before 1970 all become the epoch instead of a negative date. At the other end the year
    // simply grows to five digits, so one millisecond after the end of 9999 still gives a valid
    // text.
    const Case cases[] = {
        {0, kEpoch},
        {-1, kEpoch},
        {-86400000LL * 400, kEpoch},
        {1709622489010LL, "2024-03-05T07:08:09.010Z"},
        {951868799999LL, "2000-02-29T23:59:59.999Z"},
        {253402300799999LL, "9999-12-31T23:59:59.999Z"},
        {253402300800000LL, "10000-01-01T00:00:00.000Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::format_log_time(c.ms), c.text) << c.ms;
}

TEST(LogTime, ClockBefore1970GivesZero) {
    using std::chrono::system_clock;
    EXPECT_EQ(core::unix_ms(system_clock::time_point(std::chrono::seconds(-5))), 0);
    EXPECT_EQ(core::unix_ms(system_clock::time_point(std::chrono::microseconds(-500))), 0);
    // Part milliseconds are dropped, not rounded: 1,999 microseconds give 1, not 2.
    EXPECT_EQ(core::unix_ms(system_clock::time_point(std::chrono::microseconds(1999))), 1);
    EXPECT_EQ(core::format_log_time(core::unix_ms(system_clock::time_point(std::chrono::hours(-1)))), kEpoch);
}

TEST(LogRecord, FieldRules) {
    struct Case {
        const char* name;
        std::string step;
        Json fields;
        std::string line;
    };
    // Each case is formatted with time 0, so the expected lines share this one "at" text.
    const std::string at = std::string("\"at\":\"") + kEpoch + "\"";
    // Scalars and null are copied, arrays and objects are dropped. A scalar "at" or "step" field
    // replaces the built-in value, but an "at" object is dropped like other objects and the real
    // time stays. Keys sort by byte, so B (0x42) and _ (0x5f) come before "at", and é, which
    // starts with 0xc3, comes after "step".
    const Case cases[] = {
        {"no fields", "monitor:start", Json::object(), "{" + at + ",\"step\":\"monitor:start\"}"},
        {"keys ascending", "app:ready", {{"ms", 12}}, "{" + at + ",\"ms\":12,\"step\":\"app:ready\"}"},
        {"arrays and objects left out, null kept",
         "riot:analyze",
         {{"matches", {1, 2}}, {"obj", {{"a", 1}}}, {"why", nullptr}},
         "{" + at + ",\"step\":\"riot:analyze\",\"why\":null}"},
        {"step field replaces the tag", "a:b", {{"step", "c:d"}}, "{" + at + ",\"step\":\"c:d\"}"},
        {"at object left out", "a:b", {{"at", {{"x", 1}}}}, "{" + at + ",\"step\":\"a:b\"}"},
        {"at text replaces the time", "a:b", {{"at", "then"}}, "{\"at\":\"then\",\"step\":\"a:b\"}"},
        {"at number replaces the time", "a:b", {{"at", 7}}, "{\"at\":7,\"step\":\"a:b\"}"},
        {"text instead of an object", "a:b", Json("text"), "{" + at + ",\"step\":\"a:b\"}"},
        {"number instead of an object", "a:b", Json(5), "{" + at + ",\"step\":\"a:b\"}"},
        {"array instead of an object", "a:b", Json::array({1}), "{" + at + ",\"step\":\"a:b\"}"},
        {"null instead of an object", "a:b", Json(), "{" + at + ",\"step\":\"a:b\"}"},
        {"scalars copied",
         "a:b",
         {{"f", 1.5}, {"n", -3}, {"ok", false}, {"u", 18446744073709551615ULL}},
         "{" + at + ",\"f\":1.5,\"n\":-3,\"ok\":false,\"step\":\"a:b\",\"u\":18446744073709551615}"},
        {"key order is byte order",
         "s",
         {{"b", 1}, {"B", 2}, {"\xc3\xa9", 3}, {"_", 4}},
         "{\"B\":2,\"_\":4," + at + ",\"b\":1,\"step\":\"s\",\"\xc3\xa9\":3}"},
        {"only quote, backslash and controls escaped",
         "a:b",
         {{"msg", "q\"b\\n\nt\t\x01/\xc3\xa9\x7f<"}},
         "{" + at + ",\"msg\":\"q\\\"b\\\\n\\nt\\t\\u0001/\xc3\xa9\x7f<\",\"step\":\"a:b\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::format_record(c.step, c.fields, 0), c.line) << c.name;
}

TEST(LogRecord, TextsCutTo200Characters) {
    struct Case {
        std::string text;
        std::string kept;
    };
    const std::string e = "\xc3\xa9", smile = "\xf0\x9f\x98\x80";
    // The last case has 199 letters, a four-byte character and a z: the four-byte character is
    // number 200 and is kept whole, and only the z goes.
    const Case cases[] = {
        {std::string(300, 'a'), std::string(200, 'a')},
        {std::string(200, 'a'), std::string(200, 'a')},
        {repeat(e, 200), repeat(e, 200)},  // 400 bytes, 200 characters: whole
        {repeat(e, 201), repeat(e, 200)},
        {repeat(smile, 250), repeat(smile, 200)},
        {std::string(199, 'a') + smile + "z", std::string(199, 'a') + smile},
    };
    for (const auto& c : cases) {
        // Parsing the line back compares the decoded text, so escaping plays no part in the
        // result.
        auto rec = core::parse_json(core::format_record("a:b", {{"msg", c.text}}, 0));
        ASSERT_TRUE(rec);
        EXPECT_EQ((*rec)["msg"], c.kept) << c.text.size() << " bytes";
    }
}

TEST(LogRecord, MalformedTextStillGivesOneParsableLine) {
    // The two bad bytes must neither make the line unparsable nor get round the length limit: the
    // text still ends at 200 characters.
    const std::string line = core::format_record("a:b", {{"msg", "ok\xff\xfe" + std::string(300, 'x')}}, 0);
    auto rec = core::parse_json(line);
    ASSERT_TRUE(rec);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(core::count_chars((*rec)["msg"].get<std::string>()), 200u);
}

TEST(LogFile, RotatesOnlyAboveTheLimitAndKeepsOneOlderFile) {
    struct Case {
        std::uintmax_t size;
        bool rotates;
    };
    // The limit is 524,288 bytes. A file of exactly that size is still appended to; one more byte
    // makes it rotate.
    for (const Case c : {Case{524289, true}, Case{524288, false}, Case{0, false}}) {
        TempDir dir;
        const auto log = dir / "app.log";
        const auto older = dir / "app.log.1";
        // Size 0 needs its own branch because the size is unsigned, and 0 - 1 would wrap to a huge
        // length.
        write_file(log, c.size ? std::string(c.size - 1, 'x') + "\n" : "");  // whole lines
        write_file(older, "previous generation\n");
        core::append_record(log, "{\"step\":\"next\"}");
        if (c.rotates) {
            // The older file now has the size of the former log, so the previous generation was
            // replaced, not appended to.
            EXPECT_EQ(fs::file_size(older), c.size);
            EXPECT_EQ(read_file(log), "{\"step\":\"next\"}\n");
        } else {
            // The record is 15 bytes and its line end one more. At 524,288 the file therefore
            // grows past the limit, since the size that counts is the one before the append.
            EXPECT_EQ(fs::file_size(log), c.size + 16) << c.size;
            EXPECT_EQ(read_file(older), "previous generation\n");
        }
        EXPECT_FALSE(fs::exists(dir / "app.log.2"));
    }
}

TEST(LogFile, CreatesAMissingFileAndIgnoresAMissingFolder) {
    TempDir dir;
    core::append_record(dir / "app.log", "{}");
    EXPECT_EQ(read_file(dir / "app.log"), "{}\n");
    core::append_record(dir / "no-logs" / "app.log", "{}");  // nothing thrown, nothing created
    EXPECT_FALSE(fs::exists(dir / "no-logs"));
    // A rename that fails (app.log.1 is a non-empty folder) leaves the record in the old file.
    write_file(dir / "app.log", std::string(524288, 'x') + "\n");
    // The folder inside keeps app.log.1 from being empty, and a file can't be renamed over a
    // folder.
    fs::create_directories(dir / "app.log.1" / "keep");
    core::append_record(dir / "app.log", "{}");
    // The old file has 524,288 + 1 bytes, which is above the limit, so a rotation is due; the 3
    // added bytes are {} and its line end.
    EXPECT_EQ(fs::file_size(dir / "app.log"), 524289u + 3);
}

TEST(LogStep, WritesOneLineWithAtAndStep) {
    LogTap tap;
    // Taken before the first step is logged, so it is a lower bound for that record's time.
    const auto before = core::now_ms();
    core::log_step("monitor:start");
    core::log_step("app:js-error", Json("not an object"));
    const auto recs = tap.records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].size(), 2u);
    EXPECT_EQ(recs[0]["step"], "monitor:start");
    // Fields that are not an object add nothing, which leaves just "at" and "step".
    EXPECT_EQ(recs[1].size(), 2u);
    // "at" is the writing time (the formatted text sorts like the instant).
    EXPECT_GE(recs[0]["at"].get<std::string>(), core::format_log_time(before));
}

TEST(LogStep, NothingIsWrittenBeforeTheLogPathIsSet) {
    TempDir dir;
    ASSERT_EQ(run_self({"--child-early-log", (dir / "app.log").string()}), 0);
    const auto lines = read_lines(dir / "app.log");
    // A single line tagged test:late shows that steps logged before the path is known are dropped,
    // not kept and written later.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(core::parse_json(lines[0]).value()["step"], "test:late");
}

TEST(LogStep, ThreadsNeverMergeLines) {
    LogTap tap;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) core::log_step("test:thread", {{"t", t}, {"i", i}});
        });
    for (auto& th : threads) th.join();
    const auto recs = tap.records("test:thread");
    // 8 threads with 200 steps each make 1,600 records, so a lost line shows up as a smaller
    // number.
    EXPECT_EQ(recs.size(), 1600u);
}

// One round of two processes appending `count` records each to a fresh app.log at the same time.
struct Round {
    // Kept as the first member so that Round{false} means a failed round; the caller asserts on it
    // before it looks at the counts.
    bool all_parse = true;
    int child_lines = 0, parent_lines = 0;
    int switches = 0;  // changes of writer from one line to the next: above 1, the writes overlapped
    bool rotated = false;
};

// Starts the child, waits for its "ready" file, writes "go" and then appends its own records. Once
// the child has exited it reads the log and counts the lines of each writer and the changes
// between them.
Round write_from_two_processes(int count) {
    TempDir dir;
    const auto log = dir / "app.log";
    Round r;
    const int child = start_self({"--child-log-writer", log.string(), std::to_string(count), dir.path().string()});
    if (child <= 0) return Round{false};
    // The wait is bounded, so a child that never gets ready delays the test by 20 seconds instead
    // of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (!fs::exists(dir / "ready", ec) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    write_file(dir / "go", "");
    const std::string pad(30, 'p');
    for (int i = 0; i < count; ++i) {
        // Formatting happens before the lock is taken, so the lock covers only the append.
        const auto line = core::format_record("test:parent", {{"i", i}, {"pad", pad}}, core::now_ms());
        // This mutex orders threads of this process only and can't hold back the child. Whole
        // lines across the two processes therefore depend on how append_record writes.
        std::lock_guard<std::mutex> lock(core::log_file_lock());
        core::append_record(log, line);
    }
    // The child must have ended before the log is read, or its last lines could be missing from
    // the count.
    if (wait_child(child) != 0) return Round{false};

    std::string last;
    for (const auto& line : read_lines(log)) {
        auto rec = core::parse_json(line);
        if (!rec || !rec->is_object() || !(*rec)["step"].is_string()) {
            ADD_FAILURE() << "merged or broken line: " << line;
            r.all_parse = false;
            // A broken line is reported and skipped, so the lines after it are still checked.
            continue;
        }
        const std::string step = (*rec)["step"];
        (step == "test:child" ? r.child_lines : r.parent_lines)++;
        // Parent, parent, child, parent gives 2 switches, which needs overlapping writes. One
        // writer running entirely after the other gives exactly 1.
        if (!last.empty() && step != last) ++r.switches;
        last = step;
    }
    r.rotated = fs::exists(dir / "app.log.1");
    return r;
}

TEST(LogFile, TwoProcessesWritingAtOnceNeverMergeLines) {
    // A parent record takes at most 103 bytes with its line end, so 2,000 of them use about
    // 206,000 of the 524,288 bytes. A rotation would move lines to app.log.1, where they aren't
    // counted.
    constexpr int kEach = 2000;  // both together stay below the rotation limit
    // A busy machine may run the two one after the other; a few rounds give one that overlaps.
    bool overlapped = false;
    // Stops at the first round that overlapped; the line checks apply to every round that runs.
    for (int round = 0; round < 5 && !overlapped; ++round) {
        const Round r = write_from_two_processes(kEach);
        ASSERT_TRUE(r.all_parse);
        EXPECT_EQ(r.child_lines, kEach);
        EXPECT_EQ(r.parent_lines, kEach);
        EXPECT_FALSE(r.rotated);
        overlapped = r.switches > 1;
    }
    EXPECT_TRUE(overlapped) << "the two writers never overlapped";
}

}  // namespace
