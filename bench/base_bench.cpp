// The base layer's hot paths: appending log records from many threads, and saving the settings.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/app_paths.h"
#include "core/event_log.h"
#include "core/json_util.h"
#include "core/settings_store.h"

namespace fs = std::filesystem;

namespace {

// Set by main before the benchmarks run; BM_StoreSet keeps its settings file below it.
fs::path g_dir;

// A typical record: a few short fields and one outside text long enough to be cut.
void BM_LogStep(benchmark::State& state) {
    const std::string error(260, 'e');
    for (auto _ : state)
        core::log_step("riot:call",
                       {{"kind", "match"}, {"region", "eu"}, {"status", 200}, {"ms", 41}, {"error", error}});
    state.SetItemsProcessed(state.iterations());
}
// With 8 threads the items of all threads are added up and divided by wall-clock time, so the rate
// shows what the threads achieve together, including the time they wait for each other.
BENCHMARK(BM_LogStep)->Threads(1)->Threads(8)->UseRealTime();

// A settings file of 30 keys, among them the largest the program writes (20 strafe sessions).
core::Json thirty_keys() {
    core::Json map = {{"riotId", "Player#EUW"}, {"riotRegion", "eu"},      {"liveEnabled", true},
                      {"spikeHotkey", "F9"},    {"snapkeyEnabled", false}, {"streamerMode", false},
                      {"overlayAuto", true},    {"spikeSens", 55},         {"spikeSource", "screen"}};
    core::Json sessions = core::Json::array();
    for (int i = 0; i < 20; ++i)
        sessions.push_back({{"at", 1700000000000 + i},
                            {"clicks", 120 + i},
                            {"ms", 61000},
                            {"avgMs", 84.5},
                            {"good", 80},
                            {"early", 20},
                            {"late", 20},
                            {"bestStreak", 14}});
    map["strafeSessions"] = sessions;
    // The start value is taken once, before the map grows: nine plain keys and strafeSessions make
    // 10, so the loop adds page10 to page29 and ends at 30 keys.
    for (int i = static_cast<int>(map.size()); i < 30; ++i)
        map["page" + std::to_string(i)] = {
            {"open", i % 2 == 0}, {"value", i * 1.5}, {"label", "section " + std::to_string(i)}};
    return map;
}

void BM_StoreSet(benchmark::State& state) {
    const auto dir = g_dir / "settings";
    fs::create_directories(dir);
    core::Store store(dir / "settings.json", thirty_keys());
    int i = 0;
    // The value runs 1, 2, ... 99, 0, 1, so each call passes a number different from the one
    // before, and the first differs from the initial 55. The key already exists, so the map stays
    // at 30 keys.
    for (auto _ : state) store.set("spikeSens", ++i % 100);
    state.SetItemsProcessed(state.iterations());
    // Read once the timed loop is over; this overload of file_size throws if the file does not
    // exist.
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(dir / "settings.json"));
    state.counters["keys"] = static_cast<double>(store.len());
}
BENCHMARK(BM_StoreSet)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the unique name over the X's in place, so it
    // needs this writable string, and g_dir is taken from it only afterwards.
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/tsd-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) return 1;
    g_dir = tmpl;
    fs::create_directories(g_dir / "logs");
    // Has to come before the benchmarks run, so that BM_LogStep's records go to the temporary
    // folder.
    core::log_path.set(g_dir / "logs" / "app.log");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ec;
    // The error_code form does not throw on a file system error, so a failed clean-up leaves the
    // exit status at 0.
    fs::remove_all(g_dir, ec);
    return 0;
}
