// The log upload reads both log files under the event log's lock, so every writer of the program
// waits that long: the time to read the entries of two full files (2 x 512 KiB).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "core/app_paths.h"
#include "core/event_log.h"
#include "core/support_report.h"

namespace {

namespace fs = std::filesystem;

// A full log file of records shaped like the program's ("api:call" and friends).
void fill(const fs::path& file) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::uintmax_t size = 0;
    for (int i = 0; size < core::kLogRotateBytes; ++i) {
        const std::string line = core::format_record(
            "api:call", {{"path", "/api/account/support-access"}, {"status", 200}, {"ms", i % 900}, {"n", i}},
            1'700'000'000'000 + i);
        out << line << '\n';
        size += line.size() + 1;
    }
}

void BM_ReadLogEntriesUnderLock(benchmark::State& state) {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("tsd-account-bench-" + std::to_string(::getpid()));
        fs::create_directories(d / "logs");
        fill(d / "logs" / "app.log.1");
        fill(d / "logs" / "app.log");
        core::log_path.set(d / "logs" / "app.log");
        return d;
    }();
    for (auto _ : state) benchmark::DoNotOptimize(core::read_recent_log_entries());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(fs::file_size(dir / "logs" / "app.log") * 2));
}
BENCHMARK(BM_ReadLogEntriesUnderLock)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
