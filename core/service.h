#pragma once
// What both programs share when they talk to the Tovrik service: its base URL, the request
// headers that identify the program and the device, and the client kind.
//
//   core::HttpRequest req{"GET", core::service_base_url() + "/api/account/me"};
//   req.headers = core::service_headers(core::device_id(), token);
//   core::HttpResult r = core::service_http_client().send(req);
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/url.h"

namespace core {

inline constexpr std::chrono::milliseconds kServiceTimeout{20000};

// "https://" and the service's host, no path, no trailing slash (a build setting).
std::string service_base_url();
// "sightdeck/" and the program version.
std::string app_ident();

// This machine's identifier, computed on the first call and kept for the run; concurrent first
// callers wait for the one computing it. Empty when the machine has none.
std::string device_id();
// Whether an identifier goes into the X-Tovrik-Device header: 1 to 256 bytes.
bool device_header_fits(std::string_view id);

// The common headers in the order they are set: X-Vault-Request, X-Tovrik-App, X-Tovrik-Device
// (when it fits), then Authorization with the bearer token when one is given.
HttpHeaders service_headers(std::string_view device, std::optional<std::string_view> token);

// A new client with the application user agent and a total time limit per request.
HttpClient service_http_client(std::chrono::milliseconds timeout = kServiceTimeout);

}  // namespace core
