// The test program doubles as the second process some tests need: with a "--child-..." first
// argument it runs that role instead of the tests, in a fresh process whose once-set cells are
// still unset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/app_paths.h"
#include "core/event_log.h"
#include "core/run_state.h"

namespace fs = std::filesystem;

namespace {

// Says "ready" (a file in `signals`), waits for "go", then writes `count` records through log_step
// into the given app.log.
int child_log_writer(const fs::path& path, int count, const fs::path& signals) {
    core::log_path.set(path);
    std::ofstream(signals / "ready").flush();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code ec;
    while (!fs::exists(signals / "go", ec))
        if (std::chrono::steady_clock::now() > deadline) return 2;
    const std::string pad(30, 'c');
    for (int i = 0; i < count; ++i) core::log_step("test:child", {{"i", i}, {"pad", pad}});
    return 0;
}

// A record before log_path is set, then one after.
int child_early_log(const fs::path& path) {
    core::log_step("test:early", {{"x", 1}});
    core::log_path.set(path);
    core::log_step("test:late", {{"x", 2}});
    return 0;
}

// A phase before run_state_path is set must leave the folder empty; then one after.
int child_early_run_state(const fs::path& dir) {
    core::set_run_phase("starting");
    if (!fs::is_empty(dir)) return 3;
    core::run_state_path.set(dir / "run-state.json");
    core::set_run_phase("ready");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "--child-log-writer") == 0)
        return child_log_writer(argv[2], std::stoi(argv[3]), argv[4]);
    if (argc >= 3 && std::strcmp(argv[1], "--child-early-log") == 0) return child_early_log(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--child-early-run-state") == 0) return child_early_run_state(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
