#pragma once
// The Tovrik service client of the main program: every authorised request of sign-in, restore,
// sign-out and support goes through service_call, which builds its own client, sends the common
// headers and the bearer token, writes one "api:call" record and never retries or follows a
// redirect.
//
//   account::ServiceResult r = account::service_call(account::Service{}, "GET", "/api/account/me", token);
//   if (auto* e = std::get_if<account::ServiceError>(&r)) show(e->message); else use(std::get<core::Json>(r));
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json_util.h"
#include "core/service.h"

namespace account {

using core::Json;

// Where the service is and how long one request may take; the defaults are this build's.
struct Service {
    std::string base_url = core::service_base_url();
    std::chrono::milliseconds timeout = core::kServiceTimeout;

    // The host as user-facing texts name it.
    std::string host() const { return core::url_host(base_url); }
};

struct ServiceError {
    // Fit to show the user unchanged; never holds the token.
    std::string message;
    // 0 when no reply arrived.
    std::uint16_t status = 0;
    // The account is blocked: 403 with "banned": true, or a message saying "suspended".
    bool blocked = false;
};

using ServiceResult = std::variant<Json, ServiceError>;

// The error of a failure reply: the body's "error" text (an empty text stays empty), else
// "Request failed"; blocked by the rule above.
ServiceError failure_of(int status, const Json& body);

// The body of a reply as JSON; a body cut short, unreadable or not JSON counts as null.
Json reply_json(const core::HttpResult& r);

// One request to base URL + path. 2xx gives the body (null when not JSON); any other status, a
// redirect included, or no reply gives ServiceError.
ServiceResult service_call(const Service& service, std::string_view method, std::string_view path,
                           std::string_view token, const std::optional<Json>& body = std::nullopt);

// n bytes from the system's secure random source as 2n lower-case hex digits.
std::string random_hex(std::size_t n);

}  // namespace account
