#pragma once
// run-state.json: the phase the main program has reached, for the repair tool.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace core {

// The watchdog lock and its page-ready flag.
struct WatchdogState {
    std::mutex lock;
    bool page_ready = false;
    // The phase last written to the file this run; empty before the first write.
    std::string phase;
};
WatchdogState& watchdog();

// Writes {"at","phase","pid","version"} through run-state.json.tmp; nothing while
// run_state_path is unset. Call with the watchdog lock held.
void write_run_state(const std::string& phase);
// Takes the watchdog lock and writes the phase.
void set_run_phase(const std::string& phase);

// The file write itself, to an explicit run-state.json path. Failures are silent.
void write_run_state_to(const std::filesystem::path& path, const std::string& phase);

// Starts the repair tool beside our own executable as "--watch <pid>", hidden and detached.
void launch_repair_tool();
// The same with the executable given (nullopt: it could not be found).
void launch_repair_tool_from(const std::optional<std::filesystem::path>& own_exe);

}  // namespace core
