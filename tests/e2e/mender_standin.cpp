// A stand-in for the main program, installed as "tovrik-sightdeck" beside the real repair tool:
// it writes run-state.json with its own pid, starts the tool as its child as the program does, and
// then either never gets ready (TSD_STANDIN=hang) or ends after writing the phase of
// TSD_STANDIN=exit:<phase>. Each start appends its pid to $TSD_STANDIN_LOG.
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

static void write_phase(const fs::path& dir, const std::string& phase) {
    fs::create_directories(dir);
    std::ofstream(dir / "run-state.json.tmp")
        << "{\"at\":0,\"phase\":\"" << phase << "\",\"pid\":" << getpid() << ",\"version\":\"0.2.4\"}";
    fs::rename(dir / "run-state.json.tmp", dir / "run-state.json");
}

int main() {
    const char* mode_env = std::getenv("TSD_STANDIN");
    const std::string mode = mode_env ? mode_env : "hang";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const fs::path dir =
        (config ? fs::path(config) : fs::path(home ? home : "/tmp") / ".config") / "net.tovrik.sightdeck";
    if (const char* log = std::getenv("TSD_STANDIN_LOG")) std::ofstream(log, std::ios::app) << getpid() << "\n";
    write_phase(dir, "starting");

    const fs::path tool = fs::read_symlink("/proc/self/exe").parent_path() / "tovrik-mender";
    std::string exe = tool.string(), flag = "--watch", pid = std::to_string(getpid());
    char* argv[] = {exe.data(), flag.data(), pid.data(), nullptr};
    pid_t child = 0;
    posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, environ);

    if (mode.rfind("exit:", 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        write_phase(dir, mode.substr(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return 0;
    }
    for (;;) pause();
}
