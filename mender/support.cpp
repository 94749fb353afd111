/*
 * Asks the service whether support access is live and uploads the event log. check_support_access
 * answers with the stored token itself when a grant is live, and the dialogs offer the send button
 * only then. The same token comes back to send_logs_to_support, which collects the log entries,
 * posts the report and shows the result through present. Both build their requests with
 * service_request and pass them to send, so they share headers and time limit.
 */
#include "mender/support.h"

#include "core/credentials.h"
#include "core/http_client.h"
#include "core/service.h"
#include "core/support_report.h"
#include "core/url.h"
#include "mender/escalation.h"
#include "mender/mender_log.h"
#include "mender/paths.h"
#include "platform/sysinfo.h"

namespace mender {

namespace {

using core::Json;

// The support check is awaited before a repair dialog appears, so a longer limit can also hold
// that dialog back longer.
constexpr std::chrono::milliseconds kRequestLimit{15000};

// The tool's requests: the bearer token first, then the headers both programs send.
core::HttpRequest service_request(const std::string& method, const std::string& path, const std::string& token) {
    core::HttpRequest req;
    req.method = method;
    req.url = core::service_base_url() + path;
    req.headers = {{"Authorization", "Bearer " + token}};
    for (auto& h : core::service_headers(core::device_id(), std::nullopt)) req.headers.push_back(std::move(h));
    return req;
}

core::HttpResult send(const core::HttpRequest& req) { return core::service_http_client(kRequestLimit).send(req); }

std::string failure_text(int status, const std::string& body) {
    const std::string host = core::url_host(core::service_base_url());
    // Status 0 is the caller's mark for a request without a complete reply, not an HTTP status.
    if (status == 0) return "Couldn't reach " + host + ". Check your connection and try again.";
    if (status == 403) return "Support access isn't active on your account any more.";
    // Only an error member that is a text replaces the general message. A 500 with an empty body
    // ends as the host's name and "refused the logs (500)."
    if (auto reply = core::parse_json(body); reply && reply->is_object()) {
        const Json* error = core::find_member(*reply, "error");
        if (error && error->is_string()) return error->get<std::string>();
    }
    return host + " refused the logs (" + std::to_string(status) + ").";
}

}  // namespace

std::optional<std::string> check_support_access() {
    auto token = core::secret_get("token");
    if (!token) return std::nullopt;
    const auto r = send(service_request("GET", "/api/account/support-access", *token));
    if (!r.complete() || r.response.status >= 400) return std::nullopt;
    auto reply = core::parse_json(r.response.body);
    if (!reply || !reply->is_object()) return std::nullopt;
    const Json* grants = core::find_member(*reply, "grants");
    if (!grants || !grants->is_array()) return std::nullopt;
    // One live grant is enough. Only the boolean true counts, so an entry with 1 or "true" is
    // passed over.
    for (const auto& g : *grants) {
        const Json* live = g.is_object() ? core::find_member(g, "live") : nullptr;
        if (live && live->is_boolean() && live->get<bool>()) return token;
    }
    return std::nullopt;
}

void send_logs_to_support(const std::string& token) {
    // Logged before the entries are read, so that this step is already in app.log by then.
    log_step("support:send");
    std::vector<Json> entries;
    // Without the roaming folder the report is still sent, with no entries.
    if (auto dir = roaming_app_dir()) entries = core::read_log_pair(*dir / "logs" / "app.log");
    core::SupportReportFacts facts;
    facts.os = "";
    facts.webview = platform::webview_runtime_version().value_or("");
    facts.from = "repair";
    auto req = service_request("POST", "/api/sight/report", token);
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = core::dump_compact(core::support_report(std::move(entries), facts));
    const auto r = send(req);
    // A reply that broke off counts as 0, so it isn't taken for a success even if its status was
    // 200.
    const int status = r.complete() ? r.response.status : 0;

    DialogSpec spec;
    if (status != 0 && status < 400) {
        Json steps = nullptr;
        if (auto reply = core::parse_json(r.response.body); reply && reply->is_object())
            if (const Json* s = core::find_member(*reply, "steps")) steps = *s;
        log_step("support:sent", {{"entries", steps}, {"ok", true}});
        spec.instruction = "Logs sent to Support";
        spec.content = "Sent " + core::dump_compact(steps) + " log lines.";
        spec.icon = platform::DialogIcon::Information;
    } else {
        log_step("support:sent", {{"ok", false}, {"status", status}});
        spec.instruction = "The logs weren't sent";
        spec.content = failure_text(status, r.ok() ? r.response.body : "");
        spec.icon = status == 409 || status == 429 ? platform::DialogIcon::Information : platform::DialogIcon::Error;
    }
    present(spec);
}

}  // namespace mender
