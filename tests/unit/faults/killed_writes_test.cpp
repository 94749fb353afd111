// A process killed at any point while it saves the settings, writes the run state and stores the
// content tables leaves each file whole, old or new, and the next start reads it. (The match
// cache's merge has its own test of the same kind.)
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/valclient/content.h"
#include "app/startup.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/json_util.h"
#include "core/run_state.h"
#include "core/settings_store.h"
#include "tests/support/kill_points.h"

namespace {

using core::Json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path temp_dir(const std::string& name) {
    std::string tmpl = (fs::temp_directory_path() / ("tsd-" + name + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The tables of the n-th fetch, as load_content stores them.
analysis::ContentTables tables_of(unsigned n) {
    analysis::ContentTables t;
    for (unsigned i = 0; i < 40; ++i) {
        t.agents["agent-" + std::to_string(i)] = "Agent " + std::to_string(n);
        t.maps["/game/maps/m" + std::to_string(i)] = "Map " + std::to_string(n);
        t.weapons["weapon-" + std::to_string(i)] = "Weapon " + std::to_string(n);
    }
    return t;
}

TEST(KilledWrites, SettingsRunStateAndContentTablesAreAlwaysWholeAndRead) {
    const fs::path app = temp_dir("killed-writes");
    const fs::path run_state = app / "run-state.json";
    const std::vector<std::string> regions = {"eu", "na", "ap", "kr"};
    const std::vector<std::string> phases = {"starting", "ready", "exiting"};

    int settings_seen = 0, run_states_seen = 0, tables_seen = 0;
    testing_support::kill_at_random_points(
        150,
        [&](unsigned round) {
            // As a start does: read what the last one left, then keep writing.
            core::Store store = core::load_settings(app);
            testing_support::writes_begin();
            // Each round starts with another of the three writes, so a slow disk still sees each
            // of them killed.
            for (unsigned i = round % 3;; ++i) {
                if (i % 3 == 0) store.set("riotRegion", regions[(round + i / 3) % regions.size()]);
                if (i % 3 == 1) core::write_run_state_to(run_state, phases[(i / 3) % phases.size()]);
                if (i % 3 == 2)
                    store.set("valContent",
                              Json{{"at", core::now_ms()}, {"data", analysis::content_to_json(tables_of(i % 7))}});
            }
        },
        [&](unsigned round) {
            SCOPED_TRACE("round " + std::to_string(round));
            for (const auto& e : fs::directory_iterator(app))
                ASSERT_EQ(e.path().filename().string().rfind("settings.corrupt-", 0), std::string::npos)
                    << "a start set the settings aside";
            if (fs::exists(app / "settings.json")) {
                const auto saved = core::parse_json(read_text(app / "settings.json"));
                ASSERT_TRUE(saved && saved->is_object()) << "settings.json is not whole";
                ++settings_seen;
                if (saved->contains("riotRegion")) {
                    EXPECT_NE(std::find(regions.begin(), regions.end(), core::get_string(*saved, "riotRegion")),
                              regions.end());
                }
                // The next start reads the same object, and the tables from it without a fetch.
                core::Store next = core::load_settings(app);
                EXPECT_EQ(next.len(), saved->size());
                if (const Json* stored = core::find_member(*saved, "valContent")) {
                    ++tables_seen;
                    analysis::ContentOptions offline;
                    offline.base_url = "https://127.0.0.1:1";  // any fetch would fail
                    const analysis::ContentTables read = analysis::load_content(next, offline);
                    EXPECT_EQ(analysis::content_to_json(read), (*stored)["data"]);
                    EXPECT_EQ(read.agents.size(), 40u);
                }
            }
            if (fs::exists(run_state)) {
                const std::string text = read_text(run_state);
                const auto state = core::parse_json(text);
                ASSERT_TRUE(state && state->is_object()) << "run-state.json is not whole: " << text;
                ++run_states_seen;
                const std::string phase = core::get_string(*state, "phase");
                EXPECT_NE(std::find(phases.begin(), phases.end(), phase), phases.end()) << phase;
                EXPECT_EQ(core::get_string(*state, "version"), core::kVersion);
                // The next start reports an unfinished run, and only that.
                EXPECT_EQ(app::previous_run_fields(text).has_value(), phase != "exiting") << text;
            }
        },
        // Up to 300 ms: a flushed write of a sanitizer build on a busy disk can take longer than
        // 50 ms, and then no kill fell after the content tables were written.
        300000us);
    // The kills landed among the writes, not all before them.
    EXPECT_GT(settings_seen, 20);
    EXPECT_GT(run_states_seen, 20);
    EXPECT_GT(tables_seen, 20);
    std::error_code ec;
    fs::remove_all(app, ec);
}

}  // namespace
