/*
 * Checks the JSON and number helpers at their edges: the nesting limit of 1,024, equality that
 * keeps integers and floats apart, rounding and saturation of doubles, and cutting text by
 * characters instead of bytes.
 */
#include "core/json_util.h"

#include <gtest/gtest.h>

using core::Json;

TEST(ParseJson, NestingDeeperThanTheLimitIsRefusedBeforeParsing) {
    const auto arrays = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
    // For n = 2 this builds {"a":{"a":1}}.
    const auto objects = [](std::size_t n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += "{\"a\":";
        return text + "1" + std::string(n, '}');
    };
    // Only brackets outside texts count towards the depth. In the escaped backslash case the text
    // closes before the arrays begin, so the outer array and the 1,024 inner ones make 1,025
    // levels, one too many.
    struct Case {
        std::string name;
        std::string text;
        bool parses;
    } cases[] = {
        {"arrays at the limit", arrays(1024), true},
        {"arrays one past it", arrays(1025), false},
        {"objects at the limit", objects(1024), true},
        {"objects one past it", objects(1025), false},
        {"mixed, far past it", "{\"x\":" + arrays(100000) + "}", false},
        {"brackets inside texts do not count", "[\"" + std::string(5000, '[') + "\"]", true},
        {"nor after an escaped quote", "[\"\\\"" + std::string(5000, '{') + "\"]", true},
        {"an escaped backslash ends before the quote", "[\"\\\\\"," + arrays(1024) + "]", false},
        {"closing brackets alone", std::string(5000, ']'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(core::parse_json(c.text).has_value(), c.parses) << c.name;
}

TEST(StrictEqual, IntegerNeverEqualsFloat) {
    EXPECT_FALSE(core::strict_equal(Json(1), Json(1.0)));
    // Signed and unsigned integers of the same value are equal; only the step from integer to
    // float makes a difference, also deep inside a value.
    EXPECT_TRUE(core::strict_equal(Json(1), Json(1u)));
    EXPECT_TRUE(core::strict_equal(Json::parse(R"({"a":[1,2.5]})"), Json::parse(R"({"a":[1,2.5]})")));
    EXPECT_FALSE(core::strict_equal(Json::parse(R"({"a":[1,2]})"), Json::parse(R"({"a":[1,2.0]})")));
}

TEST(Rounding, HalvesAwayFromZeroAndSaturation) {
    EXPECT_EQ(core::round_half_away(2.5), 3.0);
    EXPECT_EQ(core::round_half_away(-2.5), -3.0);
    // The largest double below one half. Adding 0.5 and rounding down would give 1 here, because
    // the sum itself rounds up to 1.0.
    EXPECT_EQ(core::round_half_away(0.49999999999999994), 0.0);
    EXPECT_EQ(core::saturate_i64(1e300), INT64_MAX);
    EXPECT_EQ(core::saturate_i64(-1e300), INT64_MIN);
    // NaN has no nearest integer, so it gets a fixed result of 0.
    EXPECT_EQ(core::saturate_i64(std::nan("")), 0);
}

TEST(CutChars, CountsScalarValuesNotBytes) {
    std::string two_byte;
    for (int i = 0; i < 300; ++i) two_byte += "\xc3\xa9";  // é
    EXPECT_EQ(core::count_chars(core::cut_chars(two_byte, 200)), 200u);
    EXPECT_EQ(core::cut_chars(two_byte, 200).size(), 400u);
    EXPECT_EQ(core::cut_chars("abc", 200), "abc");
    // Two characters, but five bytes: the cut must not fall inside the four-byte character.
    EXPECT_EQ(core::cut_chars("a\xf0\x9f\x98\x80z", 2), "a\xf0\x9f\x98\x80");
}
