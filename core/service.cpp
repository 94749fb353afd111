/*
 * Supplies the pieces of a service request: base address, identifying headers and an HTTP client
 * with a time limit. service_headers takes the device and token as arguments and does not call
 * device_id itself.
 */
#include "core/service.h"

#include <mutex>

#include "core/app_paths.h"
#include "platform/sysinfo.h"

#ifndef TSD_SERVICE_BASE_URL
// Used just when the build defines no address of its own.
#define TSD_SERVICE_BASE_URL "https://tovrik.net"
#endif

namespace core {

std::string service_base_url() { return TSD_SERVICE_BASE_URL; }

std::string app_ident() { return std::string("sightdeck/") + kVersion; }

std::string device_id() {
    static std::once_flag once;
    static std::string id;
    std::call_once(once, [] { id = platform::device_guid(); });
    return id;
}

bool device_header_fits(std::string_view id) { return !id.empty() && id.size() <= 256; }

HttpHeaders service_headers(std::string_view device, std::optional<std::string_view> token) {
    HttpHeaders h{{"X-Vault-Request", "1"}, {"X-Tovrik-App", app_ident()}};
    // An identifier that does not fit is left out, and the other headers are still set.
    if (device_header_fits(device)) h.emplace_back("X-Tovrik-Device", std::string(device));
    if (token) h.emplace_back("Authorization", "Bearer " + std::string(*token));
    return h;
}

HttpClient service_http_client(std::chrono::milliseconds timeout) {
    HttpClientConfig config;
    config.total_timeout = timeout;
    return HttpClient(with_app_user_agent(config));
}

}  // namespace core
