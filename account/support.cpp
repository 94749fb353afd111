/*
 * Asks the service whether support access is live and uploads the log report on request. Both
 * commands need the stored token and run their request through the runtime. Three values outlast a
 * call: the last live answer, so that only a change is logged; the busy flag, which admits one
 * upload at a time; and the time of the last successful upload, which starts the cooldown. That
 * time is guarded by a mutex, while the two flags are atomics.
 */
#include "account/support.h"

#include <mutex>

#include "core/clock.h"
#include "core/command_error.h"
#include "core/credentials.h"
#include "core/event_log.h"
#include "core/runtime.h"
#include "core/support_report.h"

namespace account {

std::atomic<bool> support_live_last{false};
std::atomic<bool> support_send_busy{false};

namespace {

// Created on first use, so it is ready even for a call made while other static objects are being
// set up.
std::mutex& last_sent_mutex() {
    static std::mutex m;
    return m;
}

std::optional<std::chrono::steady_clock::time_point>& last_sent_cell() {
    static std::optional<std::chrono::steady_clock::time_point> at;
    return at;
}

// Clears the busy flag on every way out of an upload.
struct BusyGuard {
    ~BusyGuard() { support_send_busy.store(false); }
};

}  // namespace

std::optional<std::chrono::steady_clock::time_point> support_last_sent() {
    std::lock_guard<std::mutex> lock(last_sent_mutex());
    return last_sent_cell();
}

// Leaves support_send_busy alone, since the guard of a running upload clears it.
void reset_support_state() {
    std::lock_guard<std::mutex> lock(last_sent_mutex());
    last_sent_cell().reset();
    support_live_last.store(false);
}

GrantResult fetch_support_access(const Service& service, std::string_view token) {
    ServiceResult r = service_call(service, "GET", "/api/account/support-access", token);
    if (auto* e = std::get_if<ServiceError>(&r)) return *e;
    const Json& reply = std::get<Json>(r);
    const Json* grants = reply.is_object() ? core::find_member(reply, "grants") : nullptr;
    // A reply of another shape counts as no grant; only a failed request gives an error.
    if (!grants || !grants->is_array()) return std::monostate{};
    // The first live grant wins; entries that aren't objects, or whose "live" isn't a true
    // boolean, are passed over.
    for (const Json& g : *grants) {
        if (!g.is_object()) continue;
        const Json* live = core::find_member(g, "live");
        if (live && live->is_boolean() && live->get<bool>()) return g;
    }
    return std::monostate{};
}

ServiceResult upload_report(const Service& service, std::string_view token, const Json& report) {
    return service_call(service, "POST", "/api/sight/report", token, report);
}

Json support_status(const Service& service) {
    const std::optional<std::string> token = core::secret_get("token");
    // Returns without touching support_live_last, so a missing token is not logged as a change.
    if (!token) return Json{{"live", false}};
    const GrantResult r = core::runtime().blocking([&] { return fetch_support_access(service, *token); }).get();
    Json answer;
    if (const auto* e = std::get_if<ServiceError>(&r)) {
        answer = Json{{"live", false}, {"status", e->status}};
    } else if (const auto* grant = std::get_if<Json>(&r)) {
        const Json* until = core::find_member(*grant, "access_until");
        answer = Json{{"live", true}, {"until", until ? *until : Json()}};
    } else {
        answer = Json{{"live", false}};
    }
    const bool live = answer["live"].get<bool>();
    // exchange stores the new value and gives back the old one in a single step, so two checks at
    // once log a change once. The flag starts false, so a first answer of false writes nothing.
    if (support_live_last.exchange(live) != live)
        core::log_step("support:check",
                       {{"live", live}, {"status", answer.contains("status") ? answer["status"] : Json()}});
    return answer;
}

Json support_send_logs(const Service& service, const std::function<ReportFacts()>& facts) {
    const std::optional<std::string> token = core::secret_get("token");
    if (!token) throw core::CommandError("Sign in first.");
    {
        std::lock_guard<std::mutex> lock(last_sent_mutex());
        if (const auto& at = last_sent_cell()) {
            // Cut to whole seconds, so the wait shown never reaches 0: if 59.9 seconds of a 60
            // second cooldown had passed, it would say 1.
            const auto passed = std::chrono::duration_cast<std::chrono::seconds>(core::steady_now() - *at);
            if (passed < kSupportCooldown)
                throw core::CommandError("Logs were sent a moment ago. You can send them again in " +
                                         std::to_string((kSupportCooldown - passed).count()) + " seconds.");
        }
    }
    if (support_send_busy.exchange(true)) throw core::CommandError("Already sending.");
    // Made only after the exchange above has won the flag; a guard in a refused call would clear
    // it under the upload still running.
    BusyGuard busy;
    core::log_step("support:send");

    const ReportFacts f = facts ? facts() : ReportFacts{};
    const Json report =
        core::support_report(core::read_recent_log_entries(), {f.os, f.webview, f.settings, std::nullopt});
    const ServiceResult r = core::runtime().blocking([&] { return upload_report(service, *token, report); }).get();
    if (const auto* reply = std::get_if<Json>(&r)) {
        {
            std::lock_guard<std::mutex> lock(last_sent_mutex());
            // Only a success starts the cooldown, so a failed upload can be repeated at once.
            last_sent_cell() = core::steady_now();
        }
        const Json* steps_member = reply->is_object() ? core::find_member(*reply, "steps") : nullptr;
        const Json steps = steps_member ? *steps_member : Json();
        core::log_step("support:sent", {{"entries", steps}, {"ok", true}});
        return Json{{"cooldown", kSupportCooldown.count()}, {"entries", steps}, {"ok", true}};
    }
    const ServiceError& e = std::get<ServiceError>(r);
    core::log_step("support:sent", {{"ok", false}, {"status", e.status}});
    // No reply and lost access get texts of their own; other failures show the service's message.
    if (e.status == 0)
        throw core::CommandError("Couldn't reach " + service.host() + ". Check your connection and try again.");
    if (e.status == 403)
        throw core::CommandError("Support access isn't active on your account any more, so the logs weren't sent.");
    throw core::CommandError(e.message);
}

}  // namespace account
