// The ASCII text helpers that the HTTP layer, the match summary and the hotkey setting share.
#include "platform/text.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(AsciiText, TrimTakesAsciiWhiteSpaceOffBothEndsOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \t\r\n\f\v", ""},
        {" \tCtrl + F9 \r\n", "Ctrl + F9"},
        {"a\tb", "a\tb"},
        {std::string("\0x\0", 3), std::string("\0x\0", 3)},  // NUL is not white space
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},          // nor is a Unicode no-break space
    };
    for (const auto& c : cases) EXPECT_EQ(platform::trim_ascii_space(c.in), c.out) << c.in;
}

TEST(AsciiText, IequalIgnoresOnlyAsciiCase) {
    EXPECT_TRUE(platform::ascii_iequal("Content-Type", "content-TYPE"));
    EXPECT_TRUE(platform::ascii_iequal("", ""));
    EXPECT_FALSE(platform::ascii_iequal("Blue", "Blu"));
    EXPECT_FALSE(platform::ascii_iequal("[", "{"));                // 0x5B and 0x7B differ by the case bit
    EXPECT_FALSE(platform::ascii_iequal("\xC3\x89", "\xC3\xA9"));  // É and é are not ASCII
}

}  // namespace
