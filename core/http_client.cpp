#include "core/http_client.h"

#include "core/clock.h"
#include "core/http_trust.h"
#include "platform/library.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "platform/json_depth.h"

#ifndef TSD_TEST_CONNECT_TO
#define TSD_TEST_CONNECT_TO ""
#endif
#ifndef TSD_TEST_CA_FILE
#define TSD_TEST_CA_FILE ""
#endif

namespace core {

namespace {

// libcurl and the TLS, Kerberos, LDAP and SSH libraries below it are loaded with the first
// request, not when a program starts: the repair tool watches all evening and asks the network
// only after a dialog. The header gives each call its type; the calls come from the library.
struct Curl {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) setopt = nullptr;
    decltype(&::curl_easy_perform) perform = nullptr;
    decltype(&::curl_easy_getinfo) getinfo = nullptr;
    decltype(&::curl_easy_strerror) strerror = nullptr;
    decltype(&::curl_slist_append) slist_append = nullptr;
    decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The loaded and initialised library, or null when it cannot be loaded. It stays loaded.
const Curl* curl_lib() {
    static const Curl* const loaded = []() -> const Curl* {
        void* lib = platform::load_library("libcurl.so.4");
        if (!lib) return nullptr;
        static Curl c;
        auto load = [lib](auto& fn, const char* name) { return platform::load_call(lib, name, fn); };
        const bool complete = load(c.global_init, "curl_global_init") && load(c.easy_init, "curl_easy_init") &&
                              load(c.easy_cleanup, "curl_easy_cleanup") && load(c.setopt, "curl_easy_setopt") &&
                              load(c.perform, "curl_easy_perform") && load(c.getinfo, "curl_easy_getinfo") &&
                              load(c.strerror, "curl_easy_strerror") && load(c.slist_append, "curl_slist_append") &&
                              load(c.slist_free_all, "curl_slist_free_all");
        if (!complete || c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return &c;
    }();
    return loaded;
}

std::mutex& routes_mutex() {
    static std::mutex m;
    return m;
}

HttpTestRoutes& routes_cell() {
    static HttpTestRoutes routes{parse_connect_to_list(TSD_TEST_CONNECT_TO), TSD_TEST_CA_FILE};
    return routes;
}

// A header name is an HTTP token.
bool valid_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

struct Transfer {
    HttpResponse response;
    std::size_t max_body = 0;
    bool too_large = false;
    // Each reply (interim 1xx ones first, then the final one) is a status line, header lines and
    // an empty line; only a line right after an empty line can be a status line.
    bool expect_status_line = true;
    int block_status = 0;
    bool body_started = false;
    const BodySink* sink = nullptr;
    std::size_t streamed = 0;
    const std::function<void(const HttpResponse&)>* on_head = nullptr;
    // A 3xx reply with a Location is not the final one when redirects are followed.
    bool follows_redirects = false;
    // Stall watch: the bytes seen when the current window began and when that was, on the
    // process clock.
    std::chrono::milliseconds stall_timeout{0};
    curl_off_t min_bytes = 1;
    curl_off_t window_bytes = 0;
    std::chrono::steady_clock::time_point window_start{};
    bool stalled = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    t->body_started = true;
    const std::size_t had = t->sink ? t->streamed : t->response.body.size();
    if (had + len > t->max_body) {
        t->too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    if (t->sink) {
        // The body belongs to the final reply, whose status libcurl reports only at the end.
        t->response.status = t->block_status;
        t->streamed += len;
        return (*t->sink)(std::string_view(data, len), t->response) ? len : 0;
    }
    t->response.body.append(data, len);
    return len;
}

// "HTTP/1.1 403 Forbidden": the first three digits decide whether more replies follow, the rest
// is the reason text. The status itself comes from libcurl once the transfer is over.
void start_reply(Transfer& t, std::string_view status_line) {
    t.response.headers.clear();
    t.response.reason.clear();
    t.block_status = 0;
    auto sp = status_line.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view rest = status_line.substr(sp + 1);
    std::size_t i = 0;
    while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9')
        t.block_status = t.block_status * 10 + (rest[i++] - '0');
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    t.response.reason = std::string(platform::trim_ascii_space(rest.substr(i)));
}

// libcurl calls this about once a second even while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    const auto now = core::steady_now();
    // A count that went down (a redirect's new reply) begins a window too.
    if (dlnow < t->window_bytes || dlnow - t->window_bytes >= t->min_bytes) {
        t->window_bytes = dlnow;
        t->window_start = now;
        return 0;
    }
    if (now - t->window_start >= t->stall_timeout) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    // Lines after the body began are trailers, not part of the reply's headers.
    if (t->body_started) return len;
    std::string_view line(data, len);
    if (t->expect_status_line) {
        if (line.rfind("HTTP/", 0) == 0) {
            start_reply(*t, line);
            t->expect_status_line = false;
        }
        return len;
    }
    std::string_view trimmed = platform::trim_ascii_space(line);
    if (trimmed.empty()) {
        t->expect_status_line = true;
        if (t->block_status < 200) return len;
        t->response.headers_at = std::chrono::steady_clock::now();
        const bool redirected = t->follows_redirects && t->block_status >= 300 && t->block_status <= 399 &&
                                t->response.header("Location").has_value();
        if (t->on_head && *t->on_head && !redirected) {
            HttpResponse head = t->response;
            head.status = t->block_status;
            if (head.reason.empty()) head.reason = std::string(standard_reason(head.status));
            // Nothing may unwind through libcurl.
            try {
                (*t->on_head)(head);
            } catch (...) {
            }
        }
        return len;
    }
    auto colon = trimmed.find(':');
    if (colon != std::string_view::npos)
        t->response.headers.emplace_back(std::string(platform::trim_ascii_space(trimmed.substr(0, colon))),
                                         std::string(platform::trim_ascii_space(trimmed.substr(colon + 1))));
    return len;
}

// libcurl's own CA bundle and folder, as it would use them (asked of the first handle).
const TrustDefaults& trust_defaults(const Curl* lib, CURL* h) {
    static const TrustDefaults defaults = [&] {
        TrustDefaults d;
        char* file = nullptr;
        char* path = nullptr;
        if (lib->getinfo(h, CURLINFO_CAINFO, &file) == CURLE_OK && file) d.ca_file = file;
        if (lib->getinfo(h, CURLINFO_CAPATH, &path) == CURLE_OK && path) d.ca_path = path;
        return d;
    }();
    return defaults;
}

// Adds the extra test CA to the store libcurl built, keeping the system's.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    return add_pem_certificates(store, *static_cast<const std::string*>(user)) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

CURLcode on_shared_trust(CURL*, void* ssl_ctx, void* user) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(user));
    return CURLE_OK;
}

using SlistPtr = std::unique_ptr<curl_slist, decltype(&::curl_slist_free_all)>;

bool append(SlistPtr& list, const std::string& item) {
    curl_slist* next = curl_lib()->slist_append(list.get(), item.c_str());
    if (!next) return false;
    list.release();
    list.reset(next);
    return true;
}

// Methods that carry a body: without one they send an empty body.
bool sends_empty_body(std::string_view method) { return method == "POST" || method == "PUT"; }

const std::string kNoBody;

std::size_t no_upload(char*, std::size_t, std::size_t, void*) { return 0; }

HttpError request_error(std::string message) {
    HttpError e;
    e.message = std::move(message);
    return e;
}

// Checked before anything is sent; the message names the header, never its value.
std::optional<HttpError> check_request(const HttpRequest& request, const HttpClientConfig& config) {
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_name(name)) return request_error("invalid header name");
        if (!valid_header_value(value)) return request_error("invalid value for header " + name);
    }
    if (config.user_agent && !valid_header_value(*config.user_agent)) return request_error("invalid user agent");
    return std::nullopt;
}

// The lists libcurl reads during the transfer: the request's header lines and the test build's
// routes.
struct CurlLists {
    explicit CurlLists(const Curl* lib)
        : headers(nullptr, lib->slist_free_all), connect_to(nullptr, lib->slist_free_all) {}
    SlistPtr headers;
    SlistPtr connect_to;
};

// False when libcurl could not make an entry.
bool build_lists(const HttpRequest& request, const HttpTestRoutes& routes, CurlLists& lists) {
    bool built = true;
    for (const auto& [name, value] : request.headers)
        built = built && append(lists.headers, value.empty() ? name + ";" : name + ": " + value);
    // No "Expect: 100-continue" round trip for bodies.
    if (request.body) built = built && append(lists.headers, "Expect:");
    // libcurl would label the empty body a form; it has no content type.
    const bool typed = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return platform::ascii_iequal(header.first, "Content-Type");
    });
    if (!request.body && sends_empty_body(request.method) && !typed)
        built = built && append(lists.headers, "Content-Type:");
    for (const auto& entry : routes.connect_to) built = built && append(lists.connect_to, entry);
    return built;
}

// What the client kind allows: protocols and redirects, time limits, the user agent.
void set_limits(const Curl* lib, CURL* h, const HttpClientConfig& config, Transfer& transfer) {
    lib->setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (config.max_redirects > 0) {
        lib->setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        lib->setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        lib->setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        lib->setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(config.max_redirects));
    } else {
        lib->setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        lib->setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (config.stall_timeout.count() > 0) {
        transfer.stall_timeout = config.stall_timeout;
        transfer.min_bytes = static_cast<curl_off_t>(std::max<std::size_t>(config.stall_min_bytes, 1));
        transfer.window_start = core::steady_now();
        lib->setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        lib->setopt(h, CURLOPT_XFERINFODATA, &transfer);
        lib->setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    if (config.total_timeout.count() > 0)
        lib->setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config.total_timeout.count()));
    if (config.user_agent) lib->setopt(h, CURLOPT_USERAGENT, config.user_agent->c_str());
}

// Whether certificates are checked and whom they trust. The returned store (when any) and
// `routes` must outlive the transfer.
TrustStorePtr set_trust(const Curl* lib, CURL* h, const HttpClientConfig& config, const HttpTestRoutes& routes) {
    if (!config.verify_tls) {
        lib->setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        lib->setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
        return nullptr;
    }
    TrustStorePtr trust = shared_trust_store(trust_defaults(lib, h), routes.extra_ca_file);
    if (trust) {
        // libcurl loads nothing itself; the handle's context takes the shared store.
        lib->setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
        lib->setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        lib->setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_shared_trust);
        lib->setopt(h, CURLOPT_SSL_CTX_DATA, trust.get());
    } else if (!routes.extra_ca_file.empty()) {
        lib->setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
        lib->setopt(h, CURLOPT_SSL_CTX_DATA, &routes.extra_ca_file);
    }
    return trust;
}

// The request itself (address, method, header lines, body) and where the reply goes.
void set_exchange(const Curl* lib, CURL* h, const HttpRequest& request, const CurlLists& lists, Transfer& transfer) {
    lib->setopt(h, CURLOPT_URL, request.url.c_str());
    if (lists.connect_to) lib->setopt(h, CURLOPT_CONNECT_TO, lists.connect_to.get());
    if (lists.headers) lib->setopt(h, CURLOPT_HTTPHEADER, lists.headers.get());
    lib->setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    lib->setopt(h, CURLOPT_WRITEDATA, &transfer);
    lib->setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    lib->setopt(h, CURLOPT_HEADERDATA, &transfer);
    // A proxy's reply to the tunnel (https_proxy) answers the tunnel, not the request.
    lib->setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // libcurl's default source of an upload is the program's standard input: no request may
    // ever read it (from a terminal it would take the user's typing and never end).
    lib->setopt(h, CURLOPT_READFUNCTION, no_upload);
    if (request.method == "GET") {
        lib->setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        lib->setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        lib->setopt(h, CURLOPT_POST, 1L);
    } else {
        lib->setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // A POST or PUT without a body sends an empty one, "Content-Length: 0".
    const std::string* body = request.body ? &*request.body : sends_empty_body(request.method) ? &kNoBody : nullptr;
    if (body) {
        lib->setopt(h, CURLOPT_POSTFIELDS, body->data());
        lib->setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
}

// The reply and failure of a finished transfer.
HttpResult finish(const Curl* lib, CURL* h, CURLcode code, Transfer& transfer, const HttpClientConfig& config,
                  const char* errbuf) {
    HttpResult result;
    result.response = std::move(transfer.response);
    // A reply counts once its final status line and headers were complete; its status is the one
    // libcurl read from that final reply.
    long status = 0;
    lib->getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool replied = result.response.headers_at != std::chrono::steady_clock::time_point{};
    result.response.status = replied && status > 0 && status < 1000 ? static_cast<int>(status) : 0;
    if (result.response.status != 0 && result.response.reason.empty())
        result.response.reason = std::string(standard_reason(result.response.status));
    if (code == CURLE_OK) {
        if (result.response.status == 0) result.failure = request_error("no HTTP reply was received");
        return result;
    }
    HttpError e;
    e.curl_code = static_cast<int>(code);
    long os_errno = 0;
    lib->getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
    e.os_errno = os_errno;
    if (transfer.stalled) {
        e.curl_code = CURLE_OPERATION_TIMEDOUT;
        const std::string window =
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(config.stall_timeout).count()) + " s";
        e.message = transfer.min_bytes > 1
                        ? "fewer than " + std::to_string(transfer.min_bytes) + " bytes arrived in " + window
                        : "no data arrived for " + window;
    } else if (transfer.too_large)
        e.message = "the reply body is larger than " + std::to_string(config.max_body_bytes) + " bytes";
    else if (errbuf[0] != '\0') e.message = errbuf;
    else e.message = lib->strerror(code);
    result.failure = std::move(e);
    return result;
}

}  // namespace

HttpClientConfig with_app_user_agent(HttpClientConfig config) {
    config.user_agent = kAppUserAgent;
    return config;
}

HttpError decode_error(std::string message) {
    HttpError e;
    e.decode = true;
    e.message = std::move(message);
    return e;
}

HttpErrorKind http_error_kind(const HttpError& error) {
    switch (error.curl_code) {
        case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::Timeout;
        default: break;
    }
    if (error.os_errno == ETIMEDOUT) return HttpErrorKind::Timeout;
    switch (error.curl_code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT: return HttpErrorKind::Connect;
        default: break;
    }
    if (error.decode) return HttpErrorKind::Decode;
    return HttpErrorKind::Network;
}

const char* to_string(HttpErrorKind kind) {
    switch (kind) {
        case HttpErrorKind::Timeout: return "timeout";
        case HttpErrorKind::Connect: return "connect";
        case HttpErrorKind::Decode: return "decode";
        case HttpErrorKind::Network: break;
    }
    return "network";
}

std::string HttpResponse::status_text() const {
    std::string out = std::to_string(status);
    if (!reason.empty()) out += " " + reason;
    return out;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (platform::ascii_iequal(k, name)) return v;
    return std::nullopt;
}

const HttpError& HttpResult::error() const {
    static const HttpError none;
    return failure ? *failure : none;
}

JsonBody parse_json_body(const HttpResponse& response) {
    if (!platform::json_depth_within(response.body))
        return {std::nullopt, decode_error("error decoding response body: the reply body nests too deeply")};
    Json j = Json::parse(response.body.begin(), response.body.end(), nullptr, false);
    if (!j.is_discarded()) return {std::move(j), std::nullopt};
    const std::string what = response.body.empty() ? "the reply body is empty" : "the reply body is not valid JSON";
    return {std::nullopt, decode_error("error decoding response body: " + what)};
}

bool valid_header_value(std::string_view value) {
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

std::string_view standard_reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 422: return "Unprocessable Entity";
        case 426: return "Upgrade Required";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

std::vector<std::string> parse_connect_to_list(std::string_view list) {
    std::vector<std::string> out;
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = platform::trim_ascii_space(list.substr(0, comma));
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

void set_http_test_routes(HttpTestRoutes routes) {
    std::lock_guard<std::mutex> lock(routes_mutex());
    routes_cell() = std::move(routes);
}

HttpTestRoutes http_test_routes() {
    std::lock_guard<std::mutex> lock(routes_mutex());
    return routes_cell();
}

HttpClient::HttpClient(HttpClientConfig config) : config_(std::move(config)) {}

HttpResult HttpClient::get(std::string url, HttpHeaders headers) const {
    HttpRequest request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return send(request);
}

HttpResult HttpClient::send(const HttpRequest& request) const { return perform(request, nullptr); }

HttpResult HttpClient::stream(const HttpRequest& request, const BodySink& sink) const {
    return perform(request, &sink);
}

HttpResult HttpClient::perform(const HttpRequest& request, const BodySink* sink) const {
    HttpResult result;
    result.failure = check_request(request, config_);
    if (result.failure) return result;
    const Curl* lib = curl_lib();
    if (!lib) {
        result.failure = request_error("the HTTP library (libcurl) cannot be loaded");
        return result;
    }
    std::unique_ptr<CURL, decltype(&::curl_easy_cleanup)> curl(lib->easy_init(), lib->easy_cleanup);
    const HttpTestRoutes routes = config_.test_routes ? http_test_routes() : HttpTestRoutes{};
    CurlLists lists(lib);
    if (!curl || !build_lists(request, routes, lists)) {
        result.failure = request_error("could not create an HTTP request");
        return result;
    }
    CURL* h = curl.get();
    Transfer transfer;
    transfer.max_body = config_.max_body_bytes;
    transfer.sink = sink;
    transfer.on_head = &request.on_head;
    transfer.follows_redirects = config_.max_redirects > 0;
    char errbuf[CURL_ERROR_SIZE] = {0};
    lib->setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    set_limits(lib, h, config_, transfer);
    const TrustStorePtr trust = set_trust(lib, h, config_, routes);
    set_exchange(lib, h, request, lists, transfer);
    const CURLcode code = lib->perform(h);
    return finish(lib, h, code, transfer, config_, errbuf);
}

}  // namespace core
