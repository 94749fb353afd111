/*
 * Saves the phase of this run to a JSON file and starts the repair tool. A phase goes from
 * set_run_phase, which locks, through write_run_state, which finds the path, to
 * write_run_state_to, which replaces the file.
 */
#include "core/run_state.h"

#include <system_error>

#include "core/app_paths.h"
#include "core/clock.h"
#include "core/event_log.h"
#include "core/json_util.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace core {

WatchdogState& watchdog() {
    static WatchdogState w;
    return w;
}

void write_run_state_to(const std::filesystem::path& path, const std::string& phase) {
    // Keys sort to the file's order: at, phase, pid, version.
    const Json state = {{"at", now_ms()}, {"phase", phase}, {"pid", platform::current_pid()}, {"version", kVersion}};
    auto tmp = path;
    tmp += ".tmp";
    platform::replace_via_temp(path, tmp, dump_compact(state));
}

void write_run_state(const std::string& phase) {
    const auto* path = run_state_path.get();
    if (!path) return;
    write_run_state_to(*path, phase);
    watchdog().phase = phase;
}

// The mutex is not recursive: a caller that already holds the lock must use write_run_state
// instead, or it would block itself.
void set_run_phase(const std::string& phase) {
    std::lock_guard<std::mutex> lock(watchdog().lock);
    write_run_state(phase);
}

void launch_repair_tool() { launch_repair_tool_from(platform::own_executable()); }

void launch_repair_tool_from(const std::optional<std::filesystem::path>& exe) {
    // A bare file name has no folder to look in, so it counts as missing just like an unknown
    // path.
    if (!exe || !exe->has_parent_path()) {
        log_step("repair:missing");
        return;
    }
    const auto tool = exe->parent_path() / "tovrik-mender";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(tool, ec)) {
        log_step("repair:missing");
        return;
    }
    if (!platform::spawn_detached(tool, {"--watch", std::to_string(platform::current_pid())}))
        log_step("repair:spawn", {{"ok", false}});
}

}  // namespace core
