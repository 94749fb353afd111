// The commands of the live view: the setting that gates them, and what they answer and log.
#include <gtest/gtest.h>

#include "analysis/valclient/live_status.h"
#include "app/live_commands.h"
#include "core/clock.h"
#include "live_test_support.h"

namespace {

using core::Json;

class LiveCommands : public livetest::LiveWorld {
protected:
    void SetUp() override {
        LiveWorld::SetUp();
        store = std::make_unique<core::Store>(iotest::temp_dir("store") / "settings.json");
        // Fresh content tables, so no command reaches for the content API.
        store->set("valContent",
                   {{"at", core::now_ms()},
                    {"data", {{"agents", Json::object()}, {"maps", Json::object()}, {"weapons", Json::object()}}}});
        ctx.store = store.get();
    }

    bool nothing_contacted() const { return client->requests().empty() && services->requests().empty(); }

    std::unique_ptr<core::Store> store;
    app::CommandContext ctx;
};

TEST_F(LiveCommands, OnlyJsonTrueTurnsTheLiveViewOn) {
    const Json disabled = {{"disabled", true}};
    iotest::LogTail tail;
    EXPECT_EQ(app::cmd_val_status(ctx, {}), disabled);  // missing
    for (const Json& value : {Json("true"), Json(1), Json(nullptr), Json(false)}) {
        store->set("liveEnabled", value);
        EXPECT_EQ(app::cmd_val_status(ctx, {}), disabled) << value;
        EXPECT_EQ(app::cmd_val_live_match(ctx, {}), disabled) << value;
    }
    EXPECT_TRUE(nothing_contacted());
    EXPECT_TRUE(tail.records("client:status").empty());
}

TEST_F(LiveCommands, StatusIsLoggedOnChangeAndTheRosterIsNullOutsideAMatch) {
    store->set("liveEnabled", true);
    store->set("riotRegion", 5);  // not a text: "na"
    {
        std::lock_guard<std::mutex> lock(analysis::last_client_status().mu);
        analysis::last_client_status().key.clear();
    }
    iotest::LogTail tail;
    const Json status = app::cmd_val_status(ctx, {});
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(status["state"], "MENUS");
    EXPECT_EQ(app::cmd_val_status(ctx, {}), status);
    const auto records = tail.records("client:status");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["state"], "MENUS");
    EXPECT_EQ(records[0]["riotClient"], false);

    // No services at the build's hosts from here; without a Riot Client nothing is asked at all.
    client->stop();
    EXPECT_EQ(app::cmd_val_live_match(ctx, {}), nullptr);
    EXPECT_EQ(app::cmd_val_status(ctx, {}), (Json{{"running", false}}));
    EXPECT_TRUE(services->requests().empty());
}

TEST_F(LiveCommands, LaunchIgnoresTheLiveViewAndLogsTheOutcome) {
    store->set("liveEnabled", false);
    iotest::LogTail tail;
    EXPECT_EQ(app::cmd_val_launch(ctx, {}), nullptr);
    ASSERT_EQ(client->requests().size(), 1u);
    EXPECT_EQ(client->requests()[0].method, "POST");
    const auto records = tail.records("client:launch");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["ok"], true);
    EXPECT_EQ(records[0]["why"], "");
    // The password and tokens never reach the log.
    for (const std::string* secret : {&client->password(), &client->access_token(), &client->entitlements_token()})
        EXPECT_EQ(tail.raw().find(*secret), std::string::npos);
}

}  // namespace
