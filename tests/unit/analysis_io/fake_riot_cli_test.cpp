// The fake_riot program as demos and end-to-end tests start it: a folder in gen_matches' layout,
// the ready file, and the Riot client reaching it through the test-build routes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include <gtest/gtest.h>

#include "analysis/riot/riot_api.h"
#include "analysis/valclient/content.h"
#include "core/http_client.h"
#include "tests/unit/analysis_io/io_test_support.h"

// POSIX leaves the declaration of environ to the program; posix_spawn needs it because the child's
// environment is an explicit argument.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using core::Json;

// Ties one child process to a test's scope: the constructor spawns it, wait_ready learns where it
// listens, and the destructor ends and reaps it even when an ASSERT leaves the test early.
class FakeRiotProgram {
public:
    // The arguments come by value because argv holds pointers into these strings, which must live
    // until posix_spawn returns. The program's path goes in first: inserting after the pointers
    // were collected would move the strings they point to.
    explicit FakeRiotProgram(std::vector<std::string> args) {
        std::vector<char*> argv;
        args.insert(args.begin(), TSD_FAKE_RIOT_BIN);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns the error number and may leave pid_ unspecified on failure. With -1,
        // wait_ready gives up at once and the destructor signals nobody.
        if (posix_spawn(&pid_, TSD_FAKE_RIOT_BIN, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~FakeRiotProgram() {
        // The check matters beyond tidiness: kill(-1, ...) would signal every process this user
        // may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            // Waiting reaps the child, so no zombie stays behind, and it holds the test until the
            // program has really ended.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // Waits for the ready file the program writes once it listens (bounded: start-up only).
    Json wait_ready(const std::filesystem::path& file) const {
        // At most 1000 waits of 10 ms, so about 10 s.
        for (int i = 0; i < 1000 && pid_ > 0; ++i) {
            if (std::filesystem::exists(file)) return Json::parse(iotest::read_text(file));
            std::this_thread::sleep_for(10ms);
        }
        // Becomes a JSON null, which the caller's is_object() check turns into a test failure.
        return nullptr;
    }

private:
    pid_t pid_ = -1;
};

TEST(FakeRiotProgram, ServesAGeneratedFolderThroughTheTestRoutes) {
    const auto data = iotest::temp_dir("fake-riot-data");
    std::filesystem::create_directories(data / "matches");
    std::filesystem::create_directories(data / "content");
    iotest::write_text(data / "account.json", R"({"puuid":"P-1","gameName":"Demo Player","tagLine":"EUW"})");
    // The starts are 1000, 1001 and 1002. P-1 plays in all three and stands twice in M-1, which
    // the match list must still name once.
    for (int i = 0; i < 3; ++i) {
        Json m{{"matchInfo", {{"matchId", "M-" + std::to_string(i)}, {"gameStartMillis", 1000 + i}}},
               {"players", {{{"puuid", "P-1"}}, {{"puuid", i == 1 ? "P-1" : "P-2"}}}}};
        iotest::write_text(data / "matches" / ("M-" + std::to_string(i) + ".json"), m.dump());
    }
    iotest::write_text(data / "content" / "agents.json",
                       R"({"status":200,"data":[{"uuid":"A-1","displayName":"Jett"}]})");

    const auto ready_file = data / "ready.json";
    FakeRiotProgram program({"--matches", data.string(), "--key", "K-1", "--domain", "api.localhost", "--content-host",
                             "content.localhost", "--pki", (data / "pki").string(), "--ready-file",
                             ready_file.string()});
    const Json ready = program.wait_ready(ready_file);
    ASSERT_TRUE(ready.is_object()) << "fake_riot did not start";
    EXPECT_EQ(ready["puuid"], "P-1");
    EXPECT_EQ(ready["matches"], 3);

    // What a test build of the program does: named hosts routed to the fake, its CA trusted.
    const auto saved = core::http_test_routes();
    const std::string port = std::to_string(ready["port"].get<int>());
    // The entry has curl's form host:port:target:port. Its empty first two fields match any host
    // and port, so both the API names and the content host reach the fake.
    core::set_http_test_routes({{"::127.0.0.1:" + port}, ready["ca"].get<std::string>()});
    analysis::RiotApiOptions o;
    o.domain = "api.localhost";
    o.timeout = 5s;
    auto account = analysis::riot_get("europe", "/riot/account/v1/accounts/by-riot-id/demo%20player/EUW", "K-1", o);
    auto list = analysis::riot_get("eu", "/val/match/v1/matchlists/by-puuid/P-1", "K-1", o);
    auto match = analysis::riot_get("eu", "/val/match/v1/matches/M-1", "K-1", o);
    auto rejected = analysis::riot_get("eu", "/val/match/v1/matches/M-1", "other", o);
    analysis::ContentOptions co;
    co.base_url = "https://content.localhost";
    co.timeout = 5s;
    auto content = analysis::fetch_content_tables(co);
    // The routes are shared by the whole process, so they go back before the first ASSERT below
    // that could return early.
    core::set_http_test_routes(saved);

    ASSERT_TRUE(account.ok()) << account.error->message;
    EXPECT_EQ(account.json["gameName"], "Demo Player");
    ASSERT_TRUE(list.ok());
    std::vector<std::string> ids;
    for (const auto& h : list.json["history"]) ids.push_back(h["matchId"]);
    // Newest start first, the reverse of the order in which the files were written.
    EXPECT_EQ(ids, (std::vector<std::string>{"M-2", "M-1", "M-0"}));
    ASSERT_TRUE(match.ok());
    EXPECT_EQ(match.json["matchInfo"]["matchId"], "M-1");
    ASSERT_TRUE(rejected.error);
    EXPECT_EQ(rejected.error->status, 403);
    // The folder says "A-1", but the table is looked up by the lower-case id.
    EXPECT_EQ(content.agents.at("a-1"), "Jett");
}

}  // namespace
