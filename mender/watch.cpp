/*
 * Starts the tool in the mode its arguments ask for and, in watch mode, follows the main program
 * by its process id. Each pass waits on the process with a limit of kPassMs, rereads
 * run-state.json and lets watch_pass judge both together. WatchState carries the start of the
 * allowance and the ready flag from one pass to the next. A detected failure is logged first and
 * then handed to offer_repair, and the loop goes on only if the user keeps waiting.
 */
#include "mender/watch.h"

#include <limits>

#include "core/app_paths.h"
#include "core/clock.h"
#include "mender/escalation.h"
#include "mender/mender_log.h"
#include "mender/paths.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/sysinfo.h"

namespace mender {

CommandLine parse_command_line(const std::vector<std::string>& args) {
    if (args.empty() || args[0] != "--watch") return {Mode::Manual, 0};
    if (args.size() < 2) return {Mode::Quit, 0};
    std::string_view digits = args[1];
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    // A lone "+" is empty by now and quits; so do a minus sign, a space or a second "+".
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return {Mode::Quit, 0};
    std::uint64_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the 64-bit value can't overflow however long the text is.
        // 4294967295 passes, and 4294967296 quits at its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) return {Mode::Quit, 0};
    }
    return {Mode::Watch, static_cast<std::uint32_t>(value)};
}

const char* reason_text(PassOutcome outcome) {
    switch (outcome) {
        case PassOutcome::Crashed: return "crashed";
        case PassOutcome::ClosedAtStart: return "closed-at-start";
        case PassOutcome::NotResponding: return "not-responding";
        default: return "";
    }
}

std::optional<std::uint32_t> run_state_pid(const Json& state) {
    if (!state.is_object()) return std::nullopt;
    const Json* pid = core::find_member(state, "pid");
    if (!pid || !pid->is_number_integer()) return std::nullopt;
    if (pid->is_number_unsigned()) return static_cast<std::uint32_t>(pid->get<std::uint64_t>());
    const auto v = pid->get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
}

std::string run_state_phase(const Json& state) {
    if (!state.is_object()) return "";
    const Json* phase = core::find_member(state, "phase");
    return phase && phase->is_string() ? phase->get<std::string>() : "";
}

namespace {

void watch(std::uint32_t pid) {
    // Above this limit the cast to int below would not keep the number.
    if (pid > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) return;
    auto process = platform::ProcessWatch::open(static_cast<int>(pid));
    // If the process can't be opened, the watch ends without a dialog.
    if (!process) return;
    WatchState st{pid, core::steady_now(), false};
    for (;;) {
        // The end is observed before the state is read, so a phase written just before the exit,
        // such as "exiting", is seen in the same pass and keeps it quiet.
        const bool ended = process->wait_ended(kPassMs);
        auto dir = roaming_app_dir();
        const Json state = dir ? read_json_file(*dir / "run-state.json") : Json(nullptr);
        const PassResult r = watch_pass(st, ended, state, platform::system_shutting_down, core::steady_now());
        switch (r.outcome) {
            case PassOutcome::Continue: continue;
            case PassOutcome::Quiet: return;
            case PassOutcome::Crashed:
            case PassOutcome::ClosedAtStart:
                // Linux tells a process's exit code only to its parent, which we are not.
                log_step("repair:detected", {{"code", 0}, {"phase", r.phase}, {"reason", reason_text(r.outcome)}});
                offer_repair(reason_text(r.outcome), true, 0);
                return;
            case PassOutcome::NotResponding:
                log_step("repair:detected", {{"ms", r.ms}, {"phase", r.phase}, {"reason", "not-responding"}});
                if (!offer_repair("not-responding", false, 0)) return;
                // Without the new start the allowance would still be used up, and the dialog would
                // return on the next pass.
                st.start = core::steady_now();  // a fresh allowance after "Keep waiting"
                continue;
        }
    }
}

}  // namespace

int mender_main(const std::vector<std::string>& args) {
    // Must come before the first log_step, which can already create the log folder and file.
    platform::make_created_files_private();
    const CommandLine cl = parse_command_line(args);
    switch (cl.mode) {
        case Mode::Quit: break;
        case Mode::Manual:
            log_step("repair:manual", {{"version", core::kVersion}});
            run_manual_dialog();
            break;
        case Mode::Watch: watch(cl.pid); break;
    }
    return 0;
}

}  // namespace mender
