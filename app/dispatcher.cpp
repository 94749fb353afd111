#include "app/dispatcher.h"

#include <limits>

#include "analysis/riot/analyze_command.h"
#include "analysis/riot/riot_settings.h"
#include "app/account_commands.h"
#include "app/live_commands.h"
#include "app/overlay/overlay.h"
#include "app/snapkey/snapkey.h"
#include "app/spike/spike_hotkey.h"
#include "app/startup.h"
#include "app/strafe/strafe.h"
#include "app/updater/update_flow.h"
#include "core/event_log.h"
#include "core/runtime.h"

namespace app {

using namespace core;

namespace {

constexpr std::uint32_t kPageErrorLimit = 25;

Json cmd_app_ready(CommandContext&, const std::vector<Json>&) { return app_ready(); }

Json cmd_app_log_js(CommandContext&, const std::vector<Json>& a) {
    if (page_error_count().fetch_add(1) >= kPageErrorLimit) return nullptr;
    log_step("app:js-error", {{"msg", a[0]}, {"src", trim_script_source(a[1].get<std::string>())}, {"line", a[2]}});
    return nullptr;
}

Json cmd_store_get(CommandContext& ctx, const std::vector<Json>& a) {
    return ctx.store->get(a[0].get<std::string>(), a[1]);
}

Json cmd_store_set(CommandContext& ctx, const std::vector<Json>& a) {
    ctx.store->set(a[0].get<std::string>(), a[1]);
    return {{"ok", true}};
}

Json cmd_riot_get_config(CommandContext& ctx, const std::vector<Json>&) {
    return analysis::riot_get_config(*ctx.store);
}

Json cmd_riot_set_config(CommandContext& ctx, const std::vector<Json>& a) {
    return analysis::riot_set_config(*ctx.store, a[0]);
}

Json cmd_riot_analyze(CommandContext& ctx, const std::vector<Json>& a) {
    platform::AppHandle app = ctx.app;
    return analysis::riot_analyze(*ctx.store, a[0], [app] {
        if (app.valid()) app.emit(kEventRiotKeyRejected, nullptr);
    });
}

const char* type_name(const Json& v) {
    if (v.is_number_float()) return "a floating-point number";
    if (v.is_number()) return "an integer";
    return v.type_name();
}

}  // namespace

std::atomic<std::uint32_t>& page_error_count() {
    static std::atomic<std::uint32_t> count{0};
    return count;
}

std::string trim_script_source(std::string_view src) {
    auto slash = src.rfind('/');
    std::string_view name = slash == std::string_view::npos ? src : src.substr(slash + 1);
    auto cut = name.find_first_of("?#");
    return std::string(cut == std::string_view::npos ? name : name.substr(0, cut));
}

const std::vector<CommandSpec>& command_table() {
    using A = ArgSpec;
    static const std::vector<CommandSpec> table = {
        {"app_ready", RunKind::Inline, {}, cmd_app_ready},
        {"app_log_js",
         RunKind::Inline,
         {A{"msg", ArgType::Text}, A{"src", ArgType::Text}, A{"line", ArgType::U32}},
         cmd_app_log_js},
        {"store_get", RunKind::Inline, {A{"key", ArgType::Text}, A{"def", ArgType::Any}}, cmd_store_get},
        {"store_set", RunKind::Inline, {A{"key", ArgType::Text}, A{"value", ArgType::Any}}, cmd_store_set},
        {"strafe_start", RunKind::Inline, {}, cmd_strafe_start},
        {"strafe_stop", RunKind::Inline, {}, cmd_strafe_stop},
        {"strafe_get_stats", RunKind::Inline, {}, cmd_strafe_get_stats},
        {"strafe_save_session", RunKind::Inline, {A{"summary", ArgType::Any}}, cmd_strafe_save_session},
        {"strafe_get_history", RunKind::Inline, {}, cmd_strafe_get_history},
        {"spike_get_hotkey", RunKind::Inline, {}, cmd_spike_get_hotkey},
        {"spike_set_hotkey", RunKind::Inline, {A{"accel", ArgType::Text}}, cmd_spike_set_hotkey},
        {"snapkey_status", RunKind::Inline, {}, cmd_snapkey_status},
        {"snapkey_toggle", RunKind::Inline, {}, cmd_snapkey_toggle},
        {"overlay_toggle", RunKind::Inline, {}, cmd_overlay_toggle},
        {"overlay_is_open", RunKind::Inline, {}, cmd_overlay_is_open},
        {"overlay_close", RunKind::Inline, {}, cmd_overlay_close},
        {"updater_get_status", RunKind::Inline, {}, cmd_updater_get_status},
        {"updater_check", RunKind::Task, {}, cmd_updater_check},
        {"updater_install", RunKind::Inline, {}, cmd_updater_install},
        {"riot_get_config", RunKind::Inline, {}, cmd_riot_get_config},
        {"riot_set_config", RunKind::Inline, {A{"cfg", ArgType::Any}}, cmd_riot_set_config},
        {"riot_analyze", RunKind::Task, {A{"opts", ArgType::Any}}, cmd_riot_analyze},
        {"val_status", RunKind::Task, {}, cmd_val_status},
        {"val_live_match", RunKind::Task, {}, cmd_val_live_match},
        {"val_launch", RunKind::Task, {}, cmd_val_launch},
        {"tovrik_login", RunKind::Task, {}, cmd_tovrik_login},
        {"tovrik_cancel_login", RunKind::Inline, {}, cmd_tovrik_cancel_login},
        {"tovrik_restore", RunKind::Task, {}, cmd_tovrik_restore},
        {"tovrik_logout", RunKind::Task, {}, cmd_tovrik_logout},
        {"support_status", RunKind::Task, {}, cmd_support_status},
        {"support_send_logs", RunKind::Task, {}, cmd_support_send_logs},
    };
    return table;
}

const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : command_table())
        if (name == spec.name) return &spec;  // byte for byte, case-sensitive
    return nullptr;
}

bool decode_args(const CommandSpec& spec, const Json& args, std::vector<Json>& out, std::string& error) {
    out.clear();
    for (const auto& arg : spec.args) {
        const Json* v = find_member(args, arg.key);
        std::string reason;
        if (!v) {
            reason = "missing required key " + std::string(arg.key);
        } else if (arg.type == ArgType::Text && !v->is_string()) {
            reason = std::string("invalid type: ") + type_name(*v) + ", expected a string";
        } else if (arg.type == ArgType::U32) {
            const bool ok = (v->is_number_unsigned() || v->is_number_integer()) && !v->is_number_float() &&
                            v->get<std::int64_t>() >= 0 &&
                            v->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
            if (!ok)
                reason = std::string("invalid value: ") + type_name(*v) + ", expected an integer from 0 to 4294967295";
        }
        if (!reason.empty()) {
            error = "invalid args `" + std::string(arg.key) + "` for command `" + spec.name + "`: " + reason;
            return false;
        }
        out.push_back(*v);
    }
    return true;
}

namespace {

// Decodes the arguments and runs the body; the first argument failure or the body's failure
// answers the call. Inline bodies pass other exceptions' texts through; a task that ends
// abnormally answers with the runtime's description of the failure.
void run_command(const CommandSpec& spec, CommandContext& ctx, const platform::CommandCall& call) {
    std::vector<Json> args;
    std::string error;
    if (!decode_args(spec, call.args, args, error)) {
        call.responder->reject(error);
        return;
    }
    try {
        call.responder->resolve(spec.body(ctx, args));
    } catch (const CommandError& e) {
        call.responder->reject(e.what());
    } catch (const std::exception& e) {
        call.responder->reject(spec.run == RunKind::Inline ? std::string(e.what())
                                                           : describe_task_failure(std::current_exception()));
    } catch (...) {
        call.responder->reject(describe_task_failure(std::current_exception()));
    }
}

}  // namespace

bool dispatch_command(CommandContext& ctx, platform::CommandCall call) {
    const CommandSpec* spec = find_command(call.name);
    if (!spec) return false;
    if (spec->run == RunKind::Inline) {
        run_command(*spec, ctx, call);
        return true;
    }
    runtime().spawn([spec, task_ctx = ctx, call = std::move(call)]() mutable { run_command(*spec, task_ctx, call); });
    return true;
}

}  // namespace app
