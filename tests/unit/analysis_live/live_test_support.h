#pragma once
// The live tests' world: a throw-away local data folder (XDG_DATA_HOME) for the Riot Client fake's
// lockfile, the Riot Client and game-service fakes sharing one session, and a content fake that
// answers the client version.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "analysis/valclient/game_services.h"
#include "tests/fakes/fake_game_services.h"
#include "tests/fakes/fake_riot.h"
#include "tests/fakes/fake_riot_client.h"
#include "tests/unit/analysis_io/io_test_support.h"

namespace livetest {

inline constexpr const char* kVersion = "release-09.00-shipping-1-0000001";

// Points XDG_DATA_HOME at a new folder for the life of the object.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const std::string& name) : dir_(iotest::temp_dir(name)) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
        ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
    }
    ~ScopedDataHome() {
        if (old_.empty()) ::unsetenv("XDG_DATA_HOME");
        else ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::string old_;
};

class LiveWorld : public ::testing::Test {
protected:
    void SetUp() override {
        home = std::make_unique<ScopedDataHome>("data-home");
        client = std::make_unique<fakes::FakeRiotClient>(home->dir(), "Fake Player", player_id);
        client->start();
        services = std::make_unique<fakes::FakeGameServices>(iotest::pki(), *client, "eu");
        services->set_client_version(std::string(kVersion));
        services->start();
        content = std::make_unique<fakes::FakeRiot>(iotest::pki());
        content->start();
        for (std::size_t i = 0; i < analysis::kGameRegions.size(); ++i)
            settings.origins.game_loop[i] = services->game_loop_origin(analysis::kGameRegions[i].first);
        settings.origins.player_data_template = services->player_data_template();
        settings.content_base = content->content_base();
        // Far beyond what a loaded machine needs; a test of a held request sets its own.
        settings.timeout = std::chrono::seconds(30);
        settings.local_timeout = std::chrono::seconds(30);
    }
    void TearDown() override {
        services->stop();
        client->stop();
        content->stop();
    }

    // The signed-in player's id; empty: a random one.
    std::string player_id;
    std::unique_ptr<ScopedDataHome> home;
    std::unique_ptr<fakes::FakeRiotClient> client;
    std::unique_ptr<fakes::FakeGameServices> services;
    std::unique_ptr<fakes::FakeRiot> content;
    analysis::GameServiceSettings settings;
};

}  // namespace livetest
