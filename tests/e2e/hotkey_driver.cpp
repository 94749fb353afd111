// The spike hotkey's commands on the desktop's real shortcut facility, one line at a time:
//
//   start        the start-up registration from the stored "spikeHotkey"
//   set <accel>  spike_set_hotkey; prints its answer
//   unregister   the exit step
//
// Every press and release of a registered shortcut prints "pressed <key>" or "released <key>".
// The log and settings live in the folder given as the only argument.
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>

#include "app/spike/spike_hotkey.h"
#include "core/app_paths.h"

namespace {
std::mutex out_mu;
void say(const std::string& line) {
    std::lock_guard<std::mutex> lock(out_mu);
    std::cout << line << std::endl;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir / "logs");
    core::log_path.set(dir / "logs" / "app.log");
    core::Store store(dir / "settings.json");
    platform::GlobalShortcuts& shortcuts = platform::global_shortcuts();
    shortcuts.set_handler([](const platform::Accelerator& accel, platform::KeyState state) {
        say((state == platform::KeyState::Pressed ? "pressed " : "released ") + accel.key);
    });
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "start") {
            app::register_spike_hotkey_from(store);
            say("started");
        } else if (line.rfind("set ", 0) == 0) {
            say(app::spike_set_hotkey(shortcuts, store, line.substr(4)).dump());
        } else if (line == "unregister") {
            app::unregister_shortcuts();
            say("unregistered");
        }
    }
    return 0;
}
