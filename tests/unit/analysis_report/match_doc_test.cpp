/*
 * Exercises MatchDoc, an owning JSON document, and View, through which its values are read without
 * throwing. The first tests cover lookups, number types and equality on small texts; later ones
 * cover the ways in (parse, from_json, read_file, visit_file) and out (text, to_json,
 * compact_text), mostly by comparing with nlohmann/json. A recurring theme is storage reused on a
 * thread: documents are read one after another or inside each other's visits, and the earlier ones
 * are checked afterwards. One test measures how much storage the thread keeps, and the last checks
 * that very deep nesting is refused.
 */
#include "analysis/match_doc.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <optional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_util.h"

namespace analysis {
namespace {

MatchDoc doc(const char* text) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
    // void. After a failure the caller goes on with an empty document, whose root is missing.
    auto d = MatchDoc::parse(text);
    EXPECT_TRUE(d) << text;
    return d ? *d : MatchDoc{};
}

TEST(MatchDoc, ReadsWithDefaultsForMissingAndMistyped) {
    MatchDoc d = doc(R"({"matchInfo":{"matchId":"abc-1","gameStartMillis":1700000000000,"x":1.5},
                          "n":null,"t":true,"s":"text","arr":[1,"two",3.0,{"k":4}]})");
    View r = d.root();
    EXPECT_TRUE(r.is_object());
    EXPECT_EQ(r["matchInfo"]["matchId"].str(), "abc-1");
    EXPECT_EQ(r["matchInfo"]["gameStartMillis"].num(), 1700000000000.0);
    EXPECT_EQ(r["matchInfo"]["x"].num(), 1.5);
    EXPECT_TRUE(r["n"].is_null());
    EXPECT_TRUE(r["t"].boolean());
    // Missing and mistyped members give the default, and never throw.
    EXPECT_TRUE(r["nope"].missing());
    // A lookup on a missing view gives another missing view, so a chain needs no checks on the
    // way.
    EXPECT_TRUE(r["nope"]["deeper"].at(3).missing());
    EXPECT_EQ(r["s"].num(7), 7);
    EXPECT_EQ(r["matchInfo"]["gameStartMillis"].str("d"), "d");
    EXPECT_FALSE(r["s"].boolean());
    // A string has size 0 here, not its length of 4.
    EXPECT_EQ(r["s"].size(), 0u);
    EXPECT_TRUE(r["s"]["k"].missing());
    // A missing value and a JSON null are told apart: "n" above is null, while an empty view is
    // missing and not null.
    EXPECT_TRUE(View{}.is_null() == false && View{}.missing());
    EXPECT_EQ(View{}.num(3), 3);

    View arr = r["arr"];
    ASSERT_EQ(arr.size(), 4u);
    EXPECT_EQ(arr.at(1).str(), "two");
    EXPECT_TRUE(arr.at(4).missing());
    EXPECT_EQ(arr.at(3)["k"].num(), 4);
    std::vector<std::string> kinds;
    for (View v : arr.elements())
        kinds.push_back(v.is_integer() ? "int" : v.is_number() ? "float" : v.is_string() ? "str" : "obj");
    EXPECT_EQ(kinds, (std::vector<std::string>{"int", "str", "float", "obj"}));
    // Stays 0 only if neither loop body runs: a string and a missing view both iterate as empty.
    int none = 0;
    for (View v : r["s"].elements()) {
        (void)v;
        ++none;
    }
    for (View v : View{}.elements()) {
        (void)v;
        ++none;
    }
    EXPECT_EQ(none, 0);
}

TEST(MatchDoc, Int64OnlyForIntegersInRange) {
    // The fourth element is 2^64 - 1, beyond the int64 maximum of 2^63 - 1. The default 9 differs
    // from every element, which shows that the default and not a converted value came back.
    MatchDoc d = doc(R"([5,-3,5.0,18446744073709551615,"5"])");
    View r = d.root();
    EXPECT_EQ(r.at(0).int64(), 5);
    EXPECT_EQ(r.at(1).int64(), -3);
    EXPECT_EQ(r.at(2).int64(9), 9);
    EXPECT_EQ(r.at(3).int64(9), 9);
    EXPECT_EQ(r.at(3).num(), 18446744073709551615.0);
    EXPECT_EQ(r.at(4).int64(9), 9);
}

TEST(MatchDoc, SameValueIsStrictJsonEquality) {
    MatchDoc d = doc(
        R"({"a":[1,1,1.0,"1","Red","red",null,null,{"x":[1,2],"y":true},{"y":true,"x":[1,2]},{"x":[1,2.0],"y":true}]})");
    View a = d.root()["a"];
    EXPECT_TRUE(a.at(0).same_value(a.at(1)));
    EXPECT_FALSE(a.at(0).same_value(a.at(2)));  // integer vs float
    EXPECT_FALSE(a.at(0).same_value(a.at(3)));
    EXPECT_FALSE(a.at(4).same_value(a.at(5)));  // case matters
    EXPECT_TRUE(a.at(6).same_value(a.at(7)));
    EXPECT_TRUE(a.at(8).same_value(a.at(9)));  // member order does not matter
    EXPECT_FALSE(a.at(8).same_value(a.at(10)));
    // Missing equals nothing, not even another missing view, whereas null equals null.
    EXPECT_FALSE(View{}.same_value(View{}));
    EXPECT_FALSE(a.at(6).same_value(View{}));
}

TEST(MatchDoc, RejectsInvalidJsonAndAcceptsHugeIntegers) {
    // In order: no text, a cut-off object, trailing characters, a name without a value, a lone
    // surrogate and a cut-off literal.
    for (const char* bad : {"", "{", "[1,2]x", "{\"a\":}", "\"\\ud800\"", "nul"})
        EXPECT_FALSE(MatchDoc::parse(bad)) << bad;
    // The second number is one below the int64 minimum. An integer too wide for 64 bits comes back
    // as a double, while text() still returns the original digits.
    auto big = MatchDoc::parse(R"({"n":123456789012345678901234567890,"m":-9223372036854775809})");
    ASSERT_TRUE(big);
    EXPECT_DOUBLE_EQ(big->root()["n"].num(), 1.2345678901234568e29);
    EXPECT_FALSE(big->root()["n"].is_integer());
    EXPECT_EQ(big->text(), R"({"n":123456789012345678901234567890,"m":-9223372036854775809})");
}

TEST(MatchDoc, JsonRoundTripKeepsTypesAndText) {
    const nlohmann::json j = {{"matchInfo", {{"matchId", "m-1"}, {"at", 17.0}}},
                              {"players", {{{"puuid", "p"}, {"n", 3}}, nullptr, true}},
                              {"big", 18446744073709551615ull},
                              {"neg", -4}};
    MatchDoc d = MatchDoc::from_json(j);
    EXPECT_EQ(d.text(), j.dump());
    const nlohmann::json back = d.to_json();
    // nlohmann/json's == takes 17 and 17.0 as equal, so the number types need the separate checks
    // that follow.
    EXPECT_EQ(back, j);
    EXPECT_TRUE(back["matchInfo"]["at"].is_number_float());
    EXPECT_TRUE(back["neg"].is_number_integer());
    EXPECT_TRUE(back["big"].is_number_unsigned());
    EXPECT_EQ(d.root()["players"].at(0).to_json(), j["players"][0]);
    // The difference between missing and null is lost here: both become a JSON null.
    EXPECT_TRUE(View{}.to_json().is_null());

    // Copies share the document; the views of a copy stay valid when the original goes.
    std::optional<MatchDoc> copy;
    {
        MatchDoc original = MatchDoc::from_json(j);
        copy = original;
    }
    EXPECT_EQ(copy->root()["matchInfo"]["matchId"].str(), "m-1");

    MatchDoc empty;
    EXPECT_TRUE(empty.root().missing());
    EXPECT_EQ(empty.text(), "");
    EXPECT_TRUE(empty.to_json().is_null());
}

// The compact text is nlohmann/json's for the same text, with the dropped names scrubbed at any
// depth: objects whose names recur (in the same order, in another order, with one name more or
// other names of the same count), repeated names, and objects of one shape inside each other.
TEST(MatchDoc, CompactTextIsNlohmannsWithDroppedNamesLeftOut) {
    auto drop = [](std::string_view name) { return name.substr(0, 4) == "drop"; };
    // Builds the expected text: the dropped names are erased from the tree that nlohmann/json
    // parsed, and dump writes the rest. The parameter is a copy, so scrubbing changes nothing
    // outside.
    auto scrubbed = [&](nlohmann::json j) {
        std::function<void(nlohmann::json&)> scrub = [&](nlohmann::json& v) {
            if (v.is_object()) {
                // erase invalidates its iterator and returns the next one, so the loop advances by
                // either that or std::next.
                for (auto it = v.begin(); it != v.end();) it = drop(it.key()) ? v.erase(it) : std::next(it);
            }
            if (v.is_structured())
                for (auto& child : v) scrub(child);
        };
        scrub(j);
        return j.dump();
    };
    // nlohmann/json sorts names by byte and keeps the last of repeated ones, so
    // {"k":1,"k":2,"j":0} must come out as {"j":0,"k":2}. Views and to_json go by the first
    // instead, as RepeatedNamesReadTheFirst checks.
    const char* cases[] = {
        R"({"b":1,"a":2,"dropMe":3})",
        R"([{"z":1,"y":"a\"b\\c\n\u0001é"},{"z":2,"y":"x"},{"y":3,"z":4},{"z":5,"y":6,"x":7},{"z":8,"w":9}])",
        R"([{"k":1,"k":2,"j":0},{"k":3,"k":4,"j":0},{"dropX":1,"k":5},{"dropY":1,"k":6},{"k":7,"dropX":{"k":1}}])",
        R"({"n":{"n":{"n":{"n":1,"m":2},"m":3},"m":4},"m":5})",
        R"([{"a":{"a":{"a":1,"b":2},"b":{"a":3,"b":4}},"b":{"a":5,"b":6}},{"a":7,"b":8}])",
        R"([{"abcdefghij1":1,"abcdefghij2":2},{"abcdefghij1":3,"abcdefghij3":4},{"abcdefghij2":5,"abcdefghij1":6}])",
        R"({"":1,"a\u0000":2,"a":3,"\u00e9":4,"Z":5,"[]":[],"{}":{},"f":[1.5,-2.25e-7,1e300,18446744073709551615,-9]})",
        R"([[{"p":null,"q":true}],[{"p":false,"q":[{"p":1,"q":2}]}],{"q":0,"p":0}])",
    };
    for (const char* text : cases) {
        auto d = MatchDoc::parse(text);
        ASSERT_TRUE(d) << text;
        // Starts non-empty, so appending instead of replacing would show.
        std::string out = "left over";
        ASSERT_TRUE(d->compact_text(drop, out)) << text;
        EXPECT_EQ(out, scrubbed(nlohmann::json::parse(text))) << text;
        EXPECT_EQ(d->compact_text(drop), std::optional<std::string>(out));
    }
    // A negative zero cannot be told from the parsed document, nor can a document read through
    // the fallback; the text is then left empty.
    for (const char* text : {R"({"a":[-0.0]})", R"({"a":123456789012345678901234567890})"}) {
        std::string out = "left over";
        EXPECT_FALSE(doc(text).compact_text(drop, out)) << text;
        EXPECT_EQ(out, "");
    }
}

TEST(MatchDoc, DocumentsOfEverySizeSurviveTheNextParse) {
    // Large, then small, then large again on one thread: each document keeps its own copy of
    // what it read, whatever the reader parses afterwards.
    auto make = [](int n, const std::string& tag) {
        // Each row mixes the kinds of value: negative integers (the first of 3000 rows has -1500),
        // one above the int64 maximum, fractions, escapes, multi-byte characters and nested
        // containers.
        nlohmann::json j = nlohmann::json::array();
        for (int i = 0; i < n; ++i)
            j.push_back({{"id", tag + std::to_string(i)},
                         {"i", i - n / 2},
                         {"u", 18446744073709551615ull},
                         {"f", i + 0.25},
                         {"b", i % 2 == 0},
                         {"n", nullptr},
                         {"s", "\"\u00e9\u2014\n" + tag},
                         {"nested", {{"empty", ""}, {"list", {1, "x", 2.5}}}}});
        return j;
    };
    std::vector<nlohmann::json> sources = {make(3000, "big"), make(2, "small"), make(1, ""), make(500, "mid")};
    std::vector<MatchDoc> docs;
    for (const auto& j : sources) docs.push_back(*MatchDoc::parse(j.dump()));
    // Starts only when all four are parsed, since storage overwritten by a later parse would show
    // only then.
    for (std::size_t k = 0; k < docs.size(); ++k) {
        EXPECT_TRUE(core::strict_equal(docs[k].to_json(), sources[k])) << k;
        EXPECT_EQ(docs[k].root().at(0)["s"].str(), sources[k][0]["s"].get<std::string>());
    }
    auto scalar = MatchDoc::parse("\"just text\"");
    ASSERT_TRUE(scalar);
    EXPECT_EQ(scalar->root().str(), "just text");
    EXPECT_EQ(MatchDoc::parse(" 42 ")->root().int64(), 42);
}

TEST(MatchDoc, ReadsFilesOfEverySizeThroughOneBuffer) {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/tsd-match-reader-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const std::filesystem::path dir = tmpl;
    auto write = [&](const std::string& name, const std::string& text) {
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before its path is returned.
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    };
    nlohmann::json big = nlohmann::json::array();
    for (int i = 0; i < 5000; ++i)
        big.push_back({{"id", "big" + std::to_string(i)}, {"f", i + 0.5}, {"s", "\u00e9\n"}});
    const nlohmann::json small = {{"matchInfo", {{"matchId", "m"}}}, {"u", 18446744073709551615ull}};
    const auto big_file = write("big.json", big.dump());
    const auto small_file = write("small.json", small.dump());
    // Shorter than the bytes left in the buffer by the file before: none of them may show.
    const auto scalar_file = write("scalar.json", "7");
    const auto wide_file = write("wide.json", R"({"n":123456789012345678901234567890})");

    std::vector<MatchDoc> docs;
    // The large file comes first and last: the small ones follow into a buffer that held far more,
    // and then it has to hold the large one again.
    for (const auto& f : {big_file, small_file, scalar_file, wide_file, big_file}) {
        auto d = MatchDoc::read_file(f);
        ASSERT_TRUE(d) << f;
        docs.push_back(std::move(*d));
    }
    // Respectively cut short, empty, two documents in a row and absent. Each must give no document
    // at all.
    for (const auto& bad : {write("trunc.json", big.dump().substr(0, 1000)), write("empty.json", ""),
                            write("two.json", "{} {}"), dir / "missing.json"})
        EXPECT_FALSE(MatchDoc::read_file(bad)) << bad;
    // Each document kept what it read, whatever was read after it.
    EXPECT_TRUE(core::strict_equal(docs[0].to_json(), big));
    EXPECT_TRUE(core::strict_equal(docs[1].to_json(), small));
    EXPECT_EQ(docs[2].root().int64(), 7);
    EXPECT_DOUBLE_EQ(docs[3].root()["n"].num(), 1.2345678901234568e29);
    EXPECT_TRUE(core::strict_equal(docs[4].to_json(), big));
    // A document read from a file does not keep its source text, unlike one made by parse.
    EXPECT_EQ(docs[1].text(), "");
    std::filesystem::remove_all(dir);
}

TEST(MatchDoc, VisitedDocumentStaysValidThroughParsesInsideTheVisit) {
    char tmpl[] = "/tmp/tsd-match-visit-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const std::filesystem::path dir = tmpl;
    auto source = [](const std::string& tag, int n) {
        nlohmann::json j = nlohmann::json::array();
        for (int i = 0; i < n; ++i) j.push_back({{"id", tag + std::to_string(i)}, {"f", i + 0.5}, {"s", tag}});
        return j;
    };
    const nlohmann::json outer = source("outer", 2000), inner = source("inner", 3000);
    const nlohmann::json wide = {{"n", nlohmann::json::parse("123456789012345678901234567890")}, {"s", "wide"}};
    std::ofstream(dir / "outer.json") << outer.dump();
    std::ofstream(dir / "inner.json") << inner.dump();
    std::ofstream(dir / "wide.json") << wide.dump();

    int visits = 0;
    // Filled inside the visit and compared after it, so it must own what it holds and not borrow
    // from the visit.
    std::optional<MatchDoc> kept;
    // The order matters: while this visit is open, the same thread reads, parses and visits other
    // files, and only then is the outer root compared in full. Storage shared between the visits
    // would show at that last step or in the check of the nested root.
    ASSERT_TRUE(MatchDoc::visit_file(dir / "outer.json", [&](View root) {
        ++visits;
        EXPECT_EQ(root.at(0)["s"].str(), "outer");
        // Every way of reading on this thread, nested two deep.
        kept = MatchDoc::read_file(dir / "inner.json");
        EXPECT_TRUE(MatchDoc::parse(inner.dump()));
        EXPECT_TRUE(MatchDoc::visit_file(dir / "inner.json", [&](View nested) {
            ++visits;
            EXPECT_TRUE(MatchDoc::visit_file(dir / "wide.json", [&](View w) {
                ++visits;
                EXPECT_DOUBLE_EQ(w["n"].num(), 1.2345678901234568e29);
            }));
            EXPECT_TRUE(core::strict_equal(nested.to_json(), inner));
        }));
        EXPECT_TRUE(core::strict_equal(root.to_json(), outer));
    }));
    EXPECT_EQ(visits, 3);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(core::strict_equal(kept->to_json(), inner));

    // A visit left by an exception hands its document back: the next ones work as before.
    EXPECT_THROW(MatchDoc::visit_file(dir / "outer.json", [](View) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_TRUE(MatchDoc::visit_file(dir / "inner.json", [&](View root) {
        EXPECT_TRUE(core::strict_equal(MatchDoc::read_file(dir / "outer.json")->to_json(), outer));
        EXPECT_TRUE(core::strict_equal(root.to_json(), inner));
    }));

    std::ofstream(dir / "bad.json") << "{\"a\":";
    // Invalid and absent files return false without calling the visitor.
    for (const char* name : {"bad.json", "missing.json"})
        EXPECT_FALSE(MatchDoc::visit_file(dir / name, [](View) { ADD_FAILURE() << "visited"; })) << name;
    std::filesystem::remove_all(dir);
}

// A JSON text of about `bytes` bytes: an object whose rows look like a match's.
std::string rows_text(std::size_t bytes) {
    // Rows are added until the text has at least that many bytes, so the result runs over by about
    // a row at most. bytes must exceed 9, the length of this opening: otherwise no row is added
    // and the closing bracket overwrites the opening one instead of a trailing comma.
    std::string text = "{\"rows\":[";
    for (std::size_t i = 0; text.size() < bytes; ++i)
        text += "{\"id\":\"p" + std::to_string(i) + "\",\"f\":" + std::to_string(i) + ".5,\"s\":\"text\"},";
    text.back() = ']';
    return text + "}";
}

TEST(MatchDoc, AnOutsizedDocumentsRoomGoesBackAfterItsUse) {
    char tmpl[] = "/tmp/tsd-match-room-XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    const std::filesystem::path dir = tmpl;
    // The outsized text is at least 8388608 bytes, about 25 times the usual one.
    const std::string usual = rows_text(330'000), outsized = rows_text(8u << 20);
    std::ofstream(dir / "usual.json") << usual;
    std::ofstream(dir / "outsized.json") << outsized;
    const auto keep_all = [](std::string_view) { return false; };

    // On a thread of its own, so what other tests read leaves nothing behind here.
    std::thread([&] {
        // Every road with an ordinary match: what the thread keeps from one match to the next.
        const auto ordinary = [&] {
            EXPECT_TRUE(MatchDoc::visit_file(dir / "usual.json", [&](View root) {
                // A visit inside a visit needs room for two documents at once, and that room is
                // part of what the thread keeps.
                EXPECT_TRUE(MatchDoc::visit_file(dir / "usual.json", [](View) {}));
                EXPECT_TRUE(root["rows"].is_array());
            }));
            EXPECT_TRUE(MatchDoc::read_file(dir / "usual.json"));
            EXPECT_TRUE(MatchDoc::parse(usual)->compact_text(keep_all));
        };
        // Brings the thread to its steady state first; the level measured next is what every road
        // is held to.
        ordinary();
        const std::size_t kept = MatchDoc::thread_held_bytes();
        EXPECT_GT(kept, 2 * usual.size());

        struct Road {
            const char* name;
            std::function<void()> read;
        };
        const Road roads[] = {
            {"visit",
             [&] {
                 EXPECT_TRUE(MatchDoc::visit_file(dir / "outsized.json", [&](View root) {
                     EXPECT_GT(MatchDoc::thread_held_bytes(), kept + outsized.size());  // the peak
                     EXPECT_EQ(root["rows"].at(3)["id"].str(), "p3");
                 }));
             }},
            {"visit inside a visit",
             [&] {
                 EXPECT_TRUE(MatchDoc::visit_file(dir / "usual.json", [&](View) {
                     EXPECT_TRUE(MatchDoc::visit_file(dir / "outsized.json", [](View) {}));
                     // Measured while the outer visit is still open: the inner document's extra
                     // room goes back when its own visit ends, not with the outermost.
                     EXPECT_LE(MatchDoc::thread_held_bytes(), kept) << "once the inner visit ended";
                 }));
             }},
            {"read", [&] { EXPECT_TRUE(MatchDoc::read_file(dir / "outsized.json")); }},
            {"parse", [&] { EXPECT_TRUE(MatchDoc::parse(outsized)); }},
            {"compact text",
             [&] {
                 const auto doc = MatchDoc::parse(outsized);
                 // Only the size is compared, because the names come out sorted (f, id, s) and not
                 // in the order of the source. With nothing dropped and no spaces to remove, the
                 // length stays the same.
                 EXPECT_EQ(doc->compact_text(keep_all)->size(), outsized.size());
             }},
        };
        for (const auto& road : roads) {
            road.read();
            // At most, not equal: a road may give back more than its own extra room. After the
            // ordinary reads the level has to match exactly, so room that keeps growing would fail
            // here.
            EXPECT_LE(MatchDoc::thread_held_bytes(), kept) << road.name;
            // The next ordinary matches take the usual room again, and no more.
            ordinary();
            EXPECT_EQ(MatchDoc::thread_held_bytes(), kept) << road.name;
        }
    }).join();
    std::filesystem::remove_all(dir);
}

TEST(MatchDoc, RepeatedNamesReadTheFirst) {
    MatchDoc d = doc(R"({"a":1,"a":2})");
    EXPECT_EQ(d.root()["a"].num(), 1);
    EXPECT_EQ(d.to_json(), (nlohmann::json{{"a", 1}}));
}

TEST(MatchDoc, DeepNestingIsRefusedNotCrashed) {
    // Each level opens an object and an array, so 513 levels are 1026 containers deep and 100
    // levels are 200. The exact limit in between is not tested.
    const auto nested = [](std::size_t levels, const std::string& inner) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":[";
        text += inner;
        for (std::size_t i = 0; i < levels; ++i) text += "]}";
        return text;
    };
    // A huge integer sends the text past the fast reader to the fallback, which must refuse too.
    for (const std::string& inner : {std::string("1"), std::string("123456789012345678901234567890")}) {
        for (std::size_t levels : {std::size_t(513), std::size_t(3000), std::size_t(50000)})
            EXPECT_FALSE(MatchDoc::parse(nested(levels, inner))) << levels << " " << inner;
        EXPECT_TRUE(MatchDoc::parse(nested(100, inner))) << inner;
    }
    // Well-formed but 100000 arrays deep: the refusal is for depth alone and also holds without
    // objects or values.
    EXPECT_FALSE(MatchDoc::parse(std::string(100000, '[') + std::string(100000, ']')));
}

}  // namespace
}  // namespace analysis
