/*
 * Turns one HTTP exchange with the service into either its JSON body or a ServiceError.
 * service_call sends the request, logs how it went and hands the reply to reply_json; a 2xx
 * returns that JSON, while any other status passes it on to failure_of. Nothing is kept between
 * calls. random_hex stands apart and supplies the random text that sign-in uses for its state and
 * verifier.
 */
#include "account/service_call.h"

#include <stdexcept>

#include <openssl/rand.h>

#include "core/clock.h"
#include "core/event_log.h"

namespace account {

ServiceError failure_of(int status, const Json& body) {
    ServiceError e;
    // Clamped before the narrowing cast, which would wrap: 65936 would turn into 400.
    e.status = static_cast<std::uint16_t>(status < 0 ? 0 : status > 0xFFFF ? 0xFFFF : status);
    const Json* error = body.is_object() ? core::find_member(body, "error") : nullptr;
    e.message = error && error->is_string() ? error->get<std::string>() : "Request failed";
    const Json* banned = body.is_object() ? core::find_member(body, "banned") : nullptr;
    // get<bool> runs only after the type test, so "banned": "yes" counts as not banned instead of
    // throwing.
    e.blocked = status == 403 && ((banned && banned->is_boolean() && banned->get<bool>()) ||
                                  e.message.find("suspended") != std::string::npos);
    return e;
}

Json reply_json(const core::HttpResult& r) {
    if (!r.complete()) return nullptr;
    auto parsed = core::parse_json(r.response.body);
    return parsed ? std::move(*parsed) : Json();
}

ServiceResult service_call(const Service& service, std::string_view method, std::string_view path,
                           std::string_view token, const std::optional<Json>& body) {
    const auto start = std::chrono::steady_clock::now();
    const core::HttpClient client = core::service_http_client(service.timeout);
    core::HttpRequest request;
    request.method = std::string(method);
    request.url = service.base_url + std::string(path);
    request.headers = core::service_headers(core::device_id(), token);
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = core::dump_compact(*body);
    }
    const core::HttpResult r = client.send(request);
    const std::string log_path(path);
    if (!r.ok()) {
        core::log_step("api:call", {{"path", log_path},
                                    {"status", 0},
                                    {"error", core::to_string(core::http_error_kind(r.error()))},
                                    {"ms", core::elapsed_ms(start)}});
        // 0 marks that no reply came; support_send_logs tests for it to choose its text.
        return ServiceError{r.error().message, 0, false};
    }
    const int status = r.response.status;
    core::log_step("api:call", {{"path", log_path}, {"status", status}, {"ms", core::elapsed_ms(start)}});
    Json reply = reply_json(r);
    if (status >= 200 && status <= 299) return reply;
    return failure_of(status, reply);
}

std::string random_hex(std::size_t n) {
    std::string bytes(n, '\0');
    // RAND_bytes takes an int, so n must fit in one. A failed draw throws, so zero bytes never
    // pass as random.
    if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("no secure random bytes");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned char c : bytes) {
        // High half first: 0x3A gives "3a". The unsigned loop variable keeps the index from going
        // negative.
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
    return out;
}

}  // namespace account
