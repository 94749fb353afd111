#pragma once
// The repair tool's entry: the command line, the manual mode, and the watch of the main program.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_util.h"

namespace mender {

using core::Json;

enum class Mode { Quit, Manual, Watch };
struct CommandLine {
    Mode mode = Mode::Manual;
    std::uint32_t pid = 0;
};
// `args` are the arguments after the program name. "--watch" (exactly) must be followed by a
// decimal number that fits 32 unsigned bits (one leading "+" allowed), else the tool ends silently;
// any other command line opens the manual dialog.
CommandLine parse_command_line(const std::vector<std::string>& args);

inline constexpr std::int64_t kStartAllowanceMs = 45'000;
inline constexpr int kPassMs = 1'000;

struct WatchState {
    std::uint32_t pid = 0;
    std::chrono::steady_clock::time_point start;  // of the current 45 s allowance
    bool ready = false;                           // sticky once "ready" was seen
};

enum class PassOutcome { Continue, Quiet, Crashed, ClosedAtStart, NotResponding };
struct PassResult {
    PassOutcome outcome = PassOutcome::Continue;
    std::string phase;
    std::int64_t ms = 0;  // since the allowance began (not responding)
};

// One pass of the watch over what was observed: whether the process has ended, the run state read
// (null when missing or unreadable), whether the system is shutting down (asked only when it
// matters), and now. Updates the sticky ready flag.
template <class ShuttingDown>
PassResult watch_pass(WatchState& st, bool ended, const Json& state, ShuttingDown&& shutting_down,
                      std::chrono::steady_clock::time_point now);

// The text of a reason's outcome: "crashed", "closed-at-start", "not-responding".
const char* reason_text(PassOutcome outcome);

// The low 32 bits of the run state's "pid" when it is a non-negative integer.
std::optional<std::uint32_t> run_state_pid(const Json& state);
// The run state's "phase" when it is a text, else "".
std::string run_state_phase(const Json& state);

// The program: parses the command line, runs the manual mode or the watch. Always answers 0.
int mender_main(const std::vector<std::string>& args);

// --- template body ---

template <class ShuttingDown>
PassResult watch_pass(WatchState& st, bool ended, const Json& state, ShuttingDown&& shutting_down,
                      std::chrono::steady_clock::time_point now) {
    PassResult r;
    if (auto pid = run_state_pid(state); pid && *pid != st.pid) {
        r.outcome = PassOutcome::Quiet;  // another instance of the program owns the run state now
        return r;
    }
    r.phase = run_state_phase(state);
    if (r.phase == "ready") st.ready = true;
    if (ended) {
        if (r.phase == "updating" || r.phase == "exiting" || shutting_down()) {
            r.outcome = PassOutcome::Quiet;
        } else {
            r.outcome = st.ready ? PassOutcome::Crashed : PassOutcome::ClosedAtStart;
        }
        return r;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - st.start).count();
    if (st.ready || ms <= kStartAllowanceMs) return r;
    if (shutting_down()) {
        r.outcome = PassOutcome::Quiet;
        return r;
    }
    r.outcome = PassOutcome::NotResponding;
    r.ms = ms;
    return r;
}

}  // namespace mender
