#include "core/startup.h"

#include <gtest/gtest.h>

using core::Json;

TEST(PreviousRun, OnlyAnUnfinishedPhaseIsReported) {
    struct Case {
        const char* text;
        std::optional<Json> fields;
    };
    const std::vector<Case> cases = {
        {R"({"phase":"starting","version":"0.2.3"})", Json{{"phase", "starting"}, {"version", "0.2.3"}}},
        {R"({"phase":"ready"})", Json{{"phase", "ready"}, {"version", nullptr}}},
        {R"({"phase":"ready","version":{"odd":1}})", Json{{"phase", "ready"}, {"version", {{"odd", 1}}}}},
        {R"({"phase":"exiting","version":"0.2.4"})", std::nullopt},
        {R"({"phase":"updating"})", std::nullopt},
        {R"({"phase":1})", std::nullopt},
        {R"(["ready"])", std::nullopt},
        {"", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(core::previous_run_fields(c.text), c.fields) << c.text;
}

TEST(PanicPlace, FileNameAfterTheLastSeparator) {
    EXPECT_EQ(core::panic_place("src/core/startup.cpp", 12), "startup.cpp:12");
    EXPECT_EQ(core::panic_place("C:\\src\\main.rs", 3), "main.rs:3");
    EXPECT_EQ(core::panic_place("plain.cpp", 1), "plain.cpp:1");
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
