/*
 * Checks the stored token against the service and ends the session. Both commands read the token
 * from the credential store, run their request through the runtime and wait for it; they differ in
 * when the token is dropped. Restore drops it only when the service rejects the token or blocks
 * the account, so a network failure costs no session, while logout drops it whatever the service
 * answers.
 */
#include "account/session.h"

#include "account/signin.h"
#include "core/credentials.h"
#include "core/event_log.h"
#include "core/runtime.h"

namespace account {

ServiceResult logout_request(const Service& service, std::string_view token) {
    return service_call(service, "POST", "/api/account/logout", token);
}

Json tovrik_restore(const Service& service) {
    const std::optional<std::string> token = core::secret_get("token");
    if (!token) {
        core::log_step("auth:restore", {{"ok", false}, {"why", "no-token"}});
        return Json{{"ok", false}};
    }
    const ServiceResult r = core::runtime().blocking([&] { return fetch_profile(service, *token); }).get();
    if (const auto* profile = std::get_if<Json>(&r)) {
        core::log_step("auth:restore", {{"ok", true}});
        return Json{{"ok", true}, {"profile", *profile}};
    }
    const ServiceError& e = std::get<ServiceError>(r);
    const bool signed_out = e.status == 401;
    core::log_step(
        "auth:restore",
        {{"blocked", e.blocked}, {"ok", false}, {"status", e.status}, {"transient", signed_out ? false : !e.blocked}});
    // Returns before the token can be cleared, so an outdated program still has its session after
    // the update.
    if (e.status == 426) return Json{{"message", e.message}, {"ok", false}, {"updateRequired", true}};
    if (signed_out || e.blocked) core::secret_set("token", std::nullopt);
    if (e.blocked) return Json{{"blocked", true}, {"message", e.message}, {"ok", false}};
    // Status 0 or 500 ends here with transient true and the token kept; 401 gives false.
    return Json{{"ok", false}, {"transient", !signed_out}};
}

Json tovrik_logout(const Service& service) {
    if (const std::optional<std::string> token = core::secret_get("token")) {
        try {
            core::runtime().blocking([&] { return logout_request(service, *token); }).get();
        } catch (...) {
            // The service not hearing of it never keeps the session here.
        }
    }
    core::secret_set("token", std::nullopt);
    core::log_step("auth:signout");
    return Json{{"ok", true}};
}

}  // namespace account
