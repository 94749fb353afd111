// The updater tests. With "--child-install DIR" the program plays the main program that the
// pages ask to install: it writes its phase below DIR and restarts itself; the restarted copy
// (same arguments) finds the first one's mark and only records that it ran.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "app/updater/update_flow.h"
#include "core/app_paths.h"
#include "core/run_state.h"

namespace fs = std::filesystem;

namespace {

int child_install(const fs::path& dir) {
    if (fs::exists(dir / "first")) {
        std::ofstream(dir / "second.tmp") << ::getpid() << "\n";
        fs::rename(dir / "second.tmp", dir / "second");
        return 0;
    }
    std::ofstream(dir / "first") << ::getpid() << "\n";
    core::run_state_path.set(dir / "run-state.json");
    app::CommandContext ctx{nullptr, platform::AppHandle()};
    app::cmd_updater_install(ctx, {});
    return 7;  // never reached: the command ends the process
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--child-install") == 0) return child_install(argv[2]);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
