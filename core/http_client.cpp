#include "core/http_client.h"

#include "core/clock.h"
#include "platform/library.h"
#include "platform/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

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

// Every verifying request shares one trust store. libcurl builds one per handle, and parsing the
// system's CA bundle costs more than the request itself; the live view and the overlay ask every
// few seconds during a match, while the processor belongs to the game. The store is built again
// when a file it came from changes, so a CA bundle updated meanwhile is still seen.
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;

// libcurl's own CA bundle and folder, as it would use them.
struct TrustDefaults {
    std::string ca_file, ca_path;
};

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

// What a store was built from: each file with its size and change time.
std::string trust_key(const TrustDefaults& defaults, const std::string& extra_ca_file) {
    std::string key = defaults.ca_path;
    for (const std::string* file : {&defaults.ca_file, &extra_ca_file}) {
        key += '\n';
        if (file->empty()) continue;
        std::error_code ec;
        const auto size = std::filesystem::file_size(*file, ec);
        const auto changed = std::filesystem::last_write_time(*file, ec);
        if (ec) return {};  // a file that cannot be read is left to libcurl, which reports it
        key += *file + '\t' + std::to_string(size) + '\t' + std::to_string(changed.time_since_epoch().count());
    }
    return key;
}

// Adds the certificates of a PEM file; false when it holds none.
bool add_pem_certificates(X509_STORE* store, const std::string& file) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), BIO_free);
    if (!bio) return false;
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);  // a duplicate is harmless
        X509_free(cert);
        ++added;
    }
    ERR_clear_error();
    return added > 0;
}

StorePtr build_trust_store(const TrustDefaults& defaults, const std::string& extra_ca_file) {
    StorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    if (!defaults.ca_file.empty() && X509_STORE_load_file(store.get(), defaults.ca_file.c_str()) != 1) return nullptr;
    if (!defaults.ca_path.empty() && X509_STORE_load_path(store.get(), defaults.ca_path.c_str()) != 1) return nullptr;
    if (!extra_ca_file.empty() && !add_pem_certificates(store.get(), extra_ca_file)) return nullptr;
    // The flags libcurl sets on the stores it builds.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    ERR_clear_error();
    return store;
}

// The shared store for these files (a reference of the caller's own), or null when it cannot be
// built: libcurl then builds its own as before.
StorePtr shared_trust_store(const Curl* lib, CURL* h, const std::string& extra_ca_file) {
    const TrustDefaults& defaults = trust_defaults(lib, h);
    if (defaults.ca_file.empty() && defaults.ca_path.empty()) return nullptr;
    const std::string key = trust_key(defaults, extra_ca_file);
    if (key.empty()) return nullptr;
    static std::mutex mu;
    static StorePtr store;
    static std::string built_from;
    std::lock_guard<std::mutex> lock(mu);
    if (!store || built_from != key) {
        StorePtr fresh = build_trust_store(defaults, extra_ca_file);
        if (!fresh) return nullptr;
        store = std::move(fresh);
        built_from = key;
    }
    X509_STORE_up_ref(store.get());
    return StorePtr(store.get());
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

std::string http_error_kind(const HttpError& error) {
    switch (error.curl_code) {
        case CURLE_OPERATION_TIMEDOUT: return "timeout";
        default: break;
    }
    if (error.os_errno == ETIMEDOUT) return "timeout";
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
        case CURLE_SSL_CLIENTCERT: return "connect";
        default: break;
    }
    if (error.decode) return "decode";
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
    // Checked before anything is sent; the message names the header, never its value.
    for (const auto& [name, value] : request.headers) {
        if (!valid_header_name(name)) {
            result.failure = request_error("invalid header name");
            return result;
        }
        if (!valid_header_value(value)) {
            result.failure = request_error("invalid value for header " + name);
            return result;
        }
    }
    if (config_.user_agent && !valid_header_value(*config_.user_agent)) {
        result.failure = request_error("invalid user agent");
        return result;
    }

    const Curl* lib = curl_lib();
    if (!lib) {
        result.failure = request_error("the HTTP library (libcurl) cannot be loaded");
        return result;
    }
    std::unique_ptr<CURL, decltype(&::curl_easy_cleanup)> curl(lib->easy_init(), lib->easy_cleanup);
    if (!curl) {
        result.failure = request_error("could not create an HTTP request");
        return result;
    }
    CURL* h = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Transfer transfer;
    transfer.max_body = config_.max_body_bytes;
    transfer.sink = sink;
    transfer.on_head = &request.on_head;
    transfer.follows_redirects = config_.max_redirects > 0;

    SlistPtr headers(nullptr, lib->slist_free_all);
    bool built = true;
    for (const auto& [name, value] : request.headers)
        built = built && append(headers, value.empty() ? name + ";" : name + ": " + value);
    // No "Expect: 100-continue" round trip for bodies.
    if (request.body) built = built && append(headers, "Expect:");
    // libcurl would label the empty body a form; it has no content type.
    const bool typed = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& header) {
        return platform::ascii_iequal(header.first, "Content-Type");
    });
    if (!request.body && sends_empty_body(request.method) && !typed) built = built && append(headers, "Content-Type:");
    const HttpTestRoutes routes = config_.test_routes ? http_test_routes() : HttpTestRoutes{};
    SlistPtr connect_to(nullptr, lib->slist_free_all);
    for (const auto& entry : routes.connect_to) built = built && append(connect_to, entry);
    if (!built) {
        result.failure = request_error("could not create an HTTP request");
        return result;
    }

    lib->setopt(h, CURLOPT_URL, request.url.c_str());
    lib->setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (config_.max_redirects > 0) {
        lib->setopt(h, CURLOPT_PROTOCOLS_STR, "https");
        lib->setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        lib->setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
        lib->setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(config_.max_redirects));
    } else {
        lib->setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        lib->setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    }
    if (config_.stall_timeout.count() > 0) {
        transfer.stall_timeout = config_.stall_timeout;
        transfer.min_bytes = static_cast<curl_off_t>(std::max<std::size_t>(config_.stall_min_bytes, 1));
        transfer.window_start = core::steady_now();
        lib->setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        lib->setopt(h, CURLOPT_XFERINFODATA, &transfer);
        lib->setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    lib->setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (config_.total_timeout.count() > 0)
        lib->setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config_.total_timeout.count()));
    if (config_.user_agent) lib->setopt(h, CURLOPT_USERAGENT, config_.user_agent->c_str());
    if (!config_.verify_tls) {
        lib->setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
        lib->setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    StorePtr trust = config_.verify_tls ? shared_trust_store(lib, h, routes.extra_ca_file) : nullptr;
    if (trust) {
        // libcurl loads nothing itself; the handle's context takes the shared store.
        lib->setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
        lib->setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
        lib->setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_shared_trust);
        lib->setopt(h, CURLOPT_SSL_CTX_DATA, trust.get());
    } else if (!routes.extra_ca_file.empty() && config_.verify_tls) {
        lib->setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_ctx);
        lib->setopt(h, CURLOPT_SSL_CTX_DATA, &routes.extra_ca_file);
    }
    if (connect_to) lib->setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    if (headers) lib->setopt(h, CURLOPT_HTTPHEADER, headers.get());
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

    const CURLcode code = lib->perform(h);
    result.response = std::move(transfer.response);
    // A reply counts once its final status line and headers were complete; its status is the one
    // libcurl read from that final reply.
    long status = 0;
    lib->getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const bool replied = result.response.headers_at != std::chrono::steady_clock::time_point{};
    result.response.status = replied && status > 0 && status < 1000 ? static_cast<int>(status) : 0;
    if (result.response.status != 0 && result.response.reason.empty())
        result.response.reason = std::string(standard_reason(result.response.status));
    if (code != CURLE_OK) {
        HttpError e;
        e.curl_code = static_cast<int>(code);
        long os_errno = 0;
        lib->getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
        e.os_errno = os_errno;
        if (transfer.stalled) {
            e.curl_code = CURLE_OPERATION_TIMEDOUT;
            const std::string window =
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(config_.stall_timeout).count()) + " s";
            e.message = transfer.min_bytes > 1
                            ? "fewer than " + std::to_string(transfer.min_bytes) + " bytes arrived in " + window
                            : "no data arrived for " + window;
        } else if (transfer.too_large)
            e.message = "the reply body is larger than " + std::to_string(config_.max_body_bytes) + " bytes";
        else if (errbuf[0] != '\0') e.message = errbuf;
        else e.message = lib->strerror(code);
        result.failure = std::move(e);
    } else if (result.response.status == 0) {
        result.failure = request_error("no HTTP reply was received");
    }
    return result;
}

}  // namespace core
