#pragma once
// Support access and the diagnostic log upload. The upload sends the last records of the event
// log with a few facts about the program; one runs at a time, and after a successful one the
// next waits 120 s.
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "account/service_call.h"

namespace account {

inline constexpr std::chrono::seconds kSupportCooldown{120};

// The "live" of the last status check that reached the network.
extern std::atomic<bool> support_live_last;
// An upload is under way.
extern std::atomic<bool> support_send_busy;
// The time of the last successful upload of this run (process clock), when there was one.
std::optional<std::chrono::steady_clock::time_point> support_last_sent();
// Forgets the last upload (a new run starts without a cooldown).
void reset_support_state();

// The first live grant of /api/account/support-access, nothing, or the failure.
using GrantResult = std::variant<std::monostate, Json, ServiceError>;
GrantResult fetch_support_access(const Service& service, std::string_view token);

// POST /api/sight/report.
ServiceResult upload_report(const Service& service, std::string_view token, const Json& report);

// What the report says about the program besides the log records.
struct ReportFacts {
    std::string os;
    std::string webview;
    std::size_t settings = 0;
};

// The command bodies. support_status answers a SupportStatus; support_send_logs answers
// {"cooldown", "entries", "ok"} or throws CommandError with the user's text. `facts` is asked
// only when an upload goes ahead.
Json support_status(const Service& service);
Json support_send_logs(const Service& service, const std::function<ReportFacts()>& facts);

}  // namespace account
