#pragma once
// The one HTTP layer of the program, on libcurl. Every request gets a new easy handle: no
// connection, cookie or TLS session survives from one request to the next. Redirects are not
// followed unless a client kind allows a few (https to https only); certificates are checked
// unless a client kind turns that off.
//
//   core::HttpClient client(core::with_app_user_agent({.total_timeout = 15s}));
//   core::HttpResult r = client.get(url, {{"X-Riot-Token", key}});
//   if (!r.ok()) log(core::to_string(core::http_error_kind(r.error()))); else use(r.response.status, r.response.body);
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_util.h"

namespace core {

// The user agent of the program's own clients (Riot web API, content API, the Tovrik service).
inline constexpr const char* kAppUserAgent = "TovrikSightdeck";

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The settings of one client kind.
struct HttpClientConfig {
    // Connection, sending and reading the reply together; zero means no limit.
    std::chrono::milliseconds total_timeout{0};
    // The whole User-Agent value; none sends no User-Agent header at all.
    std::optional<std::string> user_agent;
    // Off only for the Riot Client's self-signed local interface.
    bool verify_tls = true;
    // Off for the Riot Client's loopback interface: a test build's routes and extra CA are for
    // outside hosts (its catch-all route would send loopback requests elsewhere).
    bool test_routes = true;
    // A reply body beyond this size fails the request ("network"), so a hostile server cannot
    // fill memory.
    std::size_t max_body_bytes = 64u << 20;
    // Redirects followed; above zero the request and every redirect must be https.
    int max_redirects = 0;
    // A transfer that receives fewer than `stall_min_bytes` bytes within this long fails
    // ("timeout"); each time that many have arrived a new window begins. Zero means no limit.
    // Measured on the process clock.
    std::chrono::milliseconds stall_timeout{0};
    // The least a stall window must bring; 1 fails only a transfer that receives nothing.
    std::size_t stall_min_bytes = 1;
};

// Sets the application user agent on a client kind.
HttpClientConfig with_app_user_agent(HttpClientConfig config);

struct HttpResponse;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    // Sent in this order. A value with CR, LF or another control character fails the request
    // before anything is sent.
    HttpHeaders headers;
    // Sent when present (also when empty); the caller sets the content type among the headers.
    // A POST or PUT without one sends an empty body ("Content-Length: 0", no content type). No
    // request ever reads the program's standard input.
    std::optional<std::string> body;
    // Called once, on the requesting thread, when the final reply's status line and headers are
    // in and before its body is read; the response then holds the status, reason, headers and
    // `headers_at`, no body.
    std::function<void(const HttpResponse& head)> on_head;
};

// A failed request: no reply, or a reply the caller could not decode.
struct HttpError {
    // libcurl's result code; 0 for failures raised before the transfer or by the caller.
    int curl_code = 0;
    // The system error behind it, when libcurl knows one (ECONNREFUSED, ETIMEDOUT...).
    long os_errno = 0;
    // The reply arrived but its body could not be decoded as the caller expected.
    bool decode = false;
    // The client's own description, fit for a message the user may see; never holds a header value.
    std::string message;
};

// A decoding failure of the caller (for example a body that is not the expected JSON).
HttpError decode_error(std::string message);

// The class of a failed request, as log records name it (see to_string).
enum class HttpErrorKind {
    Timeout,  // a time limit ran out: the client's, the stall watch's or the system's
    Connect,  // no connection or no trusted TLS session came about (host unknown, refused, bad certificate)
    Decode,   // the reply arrived but the caller could not decode its body
    Network,  // anything else: a request refused before sending, a body too large, a connection cut short
};
HttpErrorKind http_error_kind(const HttpError& error);
// "timeout", "connect", "decode" or "network".
const char* to_string(HttpErrorKind kind);

struct HttpResponse {
    // 0 while no status line arrived.
    int status = 0;
    // The status line's reason text ("Forbidden"); HTTP/2 has none, so then the standard text.
    std::string reason;
    HttpHeaders headers;
    std::string body;
    // When the status line and headers of the final reply were complete.
    std::chrono::steady_clock::time_point headers_at{};

    // "403 Forbidden"; just the number when no reason text is known.
    std::string status_text() const;
    // The first header of that name, compared without regard to ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

// A reply arrived when `response.status` is non-zero. A transfer can fail after the headers
// (time limit while reading the body): then both `response.status` and `error` are set.
struct HttpResult {
    HttpResponse response;
    std::optional<HttpError> failure;

    // A reply arrived (its body may still be cut short; see `complete`).
    bool ok() const { return response.status != 0; }
    // A reply arrived and was read to its end.
    bool complete() const { return ok() && !failure; }
    // The failure when no reply arrived (or the body read failed); empty error otherwise.
    const HttpError& error() const;
};

// Parses a reply body as JSON; a body that is not JSON gives a "decode" error.
struct JsonBody {
    std::optional<Json> value;
    std::optional<HttpError> error;
};
JsonBody parse_json_body(const HttpResponse& response);

// Receives each piece of a streamed reply body with the final reply's status and headers; false
// stops the transfer (a failure).
using BodySink = std::function<bool(std::string_view piece, const HttpResponse& head)>;

class HttpClient {
public:
    explicit HttpClient(HttpClientConfig config = {});

    HttpResult send(const HttpRequest& request) const;
    HttpResult get(std::string url, HttpHeaders headers = {}) const;
    // Like send, but the body goes piece by piece to `sink` and is not kept; max_body_bytes
    // still caps it.
    HttpResult stream(const HttpRequest& request, const BodySink& sink) const;

    const HttpClientConfig& config() const { return config_; }

private:
    HttpResult perform(const HttpRequest& request, const BodySink* sink) const;

    HttpClientConfig config_;
};

// True when the text can go into a header value: no CR, LF, NUL or other control character
// (tab allowed).
bool valid_header_value(std::string_view value);

// The standard reason text of a status ("Not Found"), empty when unknown.
std::string_view standard_reason(int status);

// Test builds only, process-wide: connections to a host:port go to another address
// (libcurl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries), and one more CA file is
// trusted besides the system's. Both start from the build settings (empty in a release build);
// tests may replace them at any time.
struct HttpTestRoutes {
    std::vector<std::string> connect_to;
    std::string extra_ca_file;
};
void set_http_test_routes(HttpTestRoutes routes);
HttpTestRoutes http_test_routes();
// Splits the build setting's comma-separated list into entries (blank entries dropped).
std::vector<std::string> parse_connect_to_list(std::string_view list);

}  // namespace core
