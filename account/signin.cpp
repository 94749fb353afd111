/*
 * Runs the browser sign-in from the loopback listener to the stored token. tovrik_login puts
 * run_browser_signin on the runtime; that loop owns the listener, whose handler threads queue each
 * request and block on its promise until the loop answers. A callback counts only when its state
 * matches the one sent out, and then exchange_code trades its code and the verifier for a token.
 * Cancelling works through signin_cancel_flag and a wake of the sleeping loop. A request taken
 * from the queue must get its reply set, or its handler thread waits for good.
 */
#include "account/signin.h"

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/clock.h"
#include "core/command_error.h"
#include "core/credentials.h"
#include "core/event_log.h"
#include "core/runtime.h"

namespace account {

std::atomic<bool> signin_cancel_flag{false};

namespace {

using Kind = ExchangeOutcome::Kind;

// Gives -1 for anything but a hex digit, which lets decode_value tell a real escape from a stray
// percent sign.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decode_value(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Both digits must exist: in "%41" i + 2 is 2, below the size 3, and the result is "A";
        // "%4" is too short and stays as written.
        if (v[i] == '%' && i + 2 < v.size()) {
            const int hi = hex_digit(v[i + 1]), lo = hex_digit(v[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi << 4 | lo));
                i += 2;
                continue;
            }
        }
        out.push_back(v[i]);
    }
    // Checked after decoding, because escapes can hide bad bytes in plain ASCII: "%FF" becomes a
    // single byte that is not UTF-8, and the whole value is dropped.
    return core::utf16_units(out) ? out : std::string();
}

// The one reply a callback request gets; the handler thread writes it to the browser.
struct Reply {
    int status = 200;
    std::string content_type;
    std::string body;
};

// The hand-over between a handler thread and the waiting loop: the handler queues it and blocks on
// the future, the other side sets the promise once. An empty optional means the listener closed
// first, and the browser gets a 503.
struct PendingRequest {
    std::string target;
    std::promise<std::optional<Reply>> reply;
};

// The loopback listener. Connections are read on the server's own threads with short limits;
// the waiting loop only takes complete requests from the queue, so a stalled or half-sent
// connection never delays it. Closing stops listening at once and leaves the server's threads to
// end by themselves.
class CallbackListener {
public:
    CallbackListener() : st_(std::make_shared<State>()) {}
    ~CallbackListener() { close(); }
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;

    // The bound port, or nullopt with the failure's text.
    std::optional<int> start(std::string& error) {
        auto st = st_;
        st->server.set_read_timeout(2, 0);
        st->server.set_write_timeout(2, 0);
        // One request per connection, so a handler thread doesn't stay behind waiting for a second
        // one.
        st->server.set_keep_alive_max_count(1);
        st->server.set_keep_alive_timeout(1);
        // Exclusive: the library's default SO_REUSEPORT would let another socket of the same
        // user bind this port too and take a share of the callbacks.
        st->server.set_socket_options([](socket_t) {});
        // Weak, because State owns the server and the server owns this handler; a shared pointer
        // here would close a cycle and State would never be freed.
        std::weak_ptr<State> weak = st;
        // Matches every GET path, so the 404 for anything but /cb comes from the waiting loop and
        // not from the server.
        st->server.Get(".*", [weak](const httplib::Request& req, httplib::Response& res) {
            auto state = weak.lock();
            if (!state) return;
            auto pending = std::make_shared<PendingRequest>();
            pending->target = req.target;
            auto answer = pending->reply.get_future();
            {
                std::lock_guard<std::mutex> lock(state->mu);
                // Tested under the same lock as the push. close() sets the flag and empties the
                // queue in one step, so a request is either answered there or refused here, never
                // queued after the last look.
                if (state->closed) {
                    res.status = 503;
                    return;
                }
                state->queue.push_back(pending);
            }
            // Lets go of State before blocking; only the request itself is needed from here on.
            state.reset();
            // The waiting loop answers now, not at the end of its pass.
            core::wake_sleepers();
            // Blocks until the loop or close() sets the promise. This frame also holds the
            // request, so dropping it elsewhere unanswered would not end the wait.
            std::optional<Reply> reply = answer.get();
            if (!reply) {
                res.status = 503;
                return;
            }
            res.status = reply->status;
            res.set_content(reply->body, reply->content_type.c_str());
        });
        // The system picks a free port, which then goes into the callback address. Loopback only,
        // so other machines can't connect.
        const int port = st->server.bind_to_any_port("127.0.0.1");
        if (port <= 0) {
            error = "Couldn't listen for the sign-in on 127.0.0.1.";
            return std::nullopt;
        }
        // The thread holds its own share of State, so the server outlives the listener object
        // until listening has ended.
        st->thread = std::thread([st] {
            st->server.listen_after_bind();
            std::lock_guard<std::mutex> lock(st->mu);
            st->ended = true;
        });
        // The server can be stopped only once it runs; that takes a moment of its thread.
        while (!st->server.is_running() && !failed()) std::this_thread::yield();
        return port;
    }

    // Only looks, so the sleep can use it as its wake test without taking the request away from
    // next().
    bool has_request() {
        std::lock_guard<std::mutex> lock(st_->mu);
        return !st_->queue.empty();
    }

    // Takes the oldest request, or gives null when there is none. The caller then owes it a reply,
    // since close() answers only those still queued.
    std::shared_ptr<PendingRequest> next() {
        std::lock_guard<std::mutex> lock(st_->mu);
        if (st_->queue.empty()) return nullptr;
        auto p = st_->queue.front();
        st_->queue.pop_front();
        return p;
    }

    // True when the server stopped by itself.
    bool failed() {
        std::lock_guard<std::mutex> lock(st_->mu);
        return st_->ended && !st_->closed;
    }

    // Also run by the destructor, so every way out of the sign-in stops the listener. The closed
    // flag makes a second call return at once, and failed() uses it to tell this stop from one the
    // server made by itself.
    void close() {
        std::deque<std::shared_ptr<PendingRequest>> left;
        {
            std::lock_guard<std::mutex> lock(st_->mu);
            if (st_->closed) return;
            st_->closed = true;
            left.swap(st_->queue);
        }
        for (auto& p : left) p->reply.set_value(std::nullopt);
        // Closes the listening socket now, so the port refuses connections from here on.
        st_->server.stop();
        // There is nothing to join when binding failed. Otherwise the joiner's copy of st_ keeps
        // the std::thread alive until it has been joined; destroying it while joinable would end
        // the program.
        if (st_->thread.joinable()) {
            // The server joins its connection threads, which end within their read limits.
            std::thread joiner([st = st_] { st->thread.join(); });
            // Detached so that close() returns without waiting for connections that are still
            // being read.
            joiner.detach();
        }
    }

private:
    // Shared by the listener, the server's thread and the joiner, whichever ends last. The mutex
    // guards queue, closed and ended.
    struct State {
        httplib::Server server;
        std::thread thread;
        std::mutex mu;
        std::deque<std::shared_ptr<PendingRequest>> queue;
        bool closed = false;
        bool ended = false;
    };
    std::shared_ptr<State> st_;
};

Reply page_reply(SigninPage page, const Service& service) {
    return Reply{200, "text/html; charset=utf-8", signin_result_page(page, service.host())};
}

void log_callback(bool ok, const char* why = nullptr) {
    core::Json fields{{"ok", ok}};
    if (why) fields["why"] = why;
    core::log_step("auth:callback", fields);
}

}  // namespace

// Picks colour, title and text by outcome and sets them in one page that refers to no other
// resource, so showing it needs no second request to the listener. Only the update page uses the
// host.
std::string signin_result_page(SigninPage page, std::string_view host) {
    const char* colour = "";
    const char* title = "";
    std::string text;
    switch (page) {
        case SigninPage::SignedIn:
            colour = "#3ecf8e";
            title = "Signed in to Tovrik";
            text = "You can close this tab and return to Tovrik Sightdeck.";
            break;
        case SigninPage::Cancelled:
            colour = "#e8ecf5";
            title = "Sign-in cancelled";
            text = "Nothing was changed. You can close this tab.";
            break;
        case SigninPage::Failed:
            colour = "#ff6b78";
            title = "Sign-in failed";
            text = "Please try again from the app.";
            break;
        case SigninPage::UpdateRequired:
            colour = "#ffcc66";
            title = "Update required";
            text =
                "This version of Tovrik Sightdeck is out of date, so you were not signed in. Return to the app "
                "and press Update now, or download the new version from " +
                std::string(host) + "/valorant/download.";
            break;
    }
    return std::string(
               "<!doctype html><meta charset=utf-8><body style=\"font-family:Segoe UI,system-ui,sans-serif;"
               "background:#0f1014;color:#e8ecf5;text-align:center;padding-top:64px\"><h2 style=\"color:") +
           colour + "\">" + title + "</h2><p>" + text + "</p></body>";
}

std::string pkce_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    // 32 digest bytes encode to 44 characters, the last of them "=", and a closing NUL, so 64 is
    // enough; dropping the "=" leaves 43.
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, sizeof digest);
    std::string out(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    // Changes to the URL alphabet. signin_url adds the challenge without escaping it, and a "+" in
    // a query can be read as a space.
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

CallbackQuery parse_callback_query(std::string_view query) {
    CallbackQuery q;
    while (true) {
        const auto amp = query.find('&');
        // Without a further "&" amp is npos and substr takes all that is left, so "state=a&code=b"
        // is read in two passes and the second one ends the loop.
        const std::string_view pair = query.substr(0, amp);
        const auto eq = pair.find('=');
        // A pair without "=" is skipped: a bare "error" is no cancel, while "error=" sets an empty
        // text and is one. The split is at the first "=", so "code=a=b" gives "a=b".
        if (eq != std::string_view::npos) {
            const std::string_view key = pair.substr(0, eq);
            const std::string_view value = pair.substr(eq + 1);
            if (key == "state") q.state = decode_value(value);
            else if (key == "error") q.error = decode_value(value);
            else if (key == "code") q.code = decode_value(value);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return q;
}

std::string signin_url(const Service& service, int port, std::string_view state, std::string_view challenge) {
    // The state travels inside the callback address and comes back with the browser. Encoding the
    // whole address keeps its own "?" and "=" from mixing with the outer query.
    const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/cb?state=" + std::string(state);
    // The method is named: a service that reads its absence as "plain" would redeem the code
    // with the challenge itself, which the browser's history keeps.
    return service.base_url + "/account/ext-auth?redirect=" + core::percent_encode(redirect) +
           "&code_challenge=" + std::string(challenge) + "&code_challenge_method=S256";
}

// Doesn't go through service_call, which takes a bearer token that does not exist yet. The
// outcome's text is the token for Kind::Token and a message for the user otherwise.
ExchangeOutcome exchange_code(const Service& service, std::string_view code, std::string_view verifier) {
    const core::HttpClient client = core::service_http_client(service.timeout);
    core::HttpRequest request;
    request.method = "POST";
    request.url = service.base_url + "/api/account/app-token";
    request.headers = core::service_headers("", std::nullopt);
    request.headers.emplace_back("Content-Type", "application/json");
    const std::string device = core::device_id();
    // A device id that doesn't fit a header is left out, and the exchange goes on without it.
    if (core::device_header_fits(device)) request.headers.emplace_back("X-Tovrik-Device", device);
    // The verifier is sent only here. By PKCE the service hashes it and compares the result with
    // the challenge from the sign-in address, so a code alone is not enough to get a token.
    request.body = core::dump_compact(
        core::Json{{"client", "sightdeck"}, {"code", std::string(code)}, {"verifier", std::string(verifier)}});

    const auto start = std::chrono::steady_clock::now();
    const core::HttpResult r = client.send(request);
    if (!r.ok()) {
        core::log_step("auth:exchange", {{"ok", false},
                                         {"status", 0},
                                         {"error", core::to_string(core::http_error_kind(r.error()))},
                                         {"ms", core::elapsed_ms(start)}});
        return {Kind::Failed, "Couldn't reach " + service.host() + " to finish signing in."};
    }
    const int status = r.response.status;
    const bool ok = status >= 200 && status <= 299;
    core::log_step("auth:exchange", {{"ok", ok}, {"status", status}, {"ms", core::elapsed_ms(start)}});
    const Json body = reply_json(r);
    const Json* error = body.is_object() ? core::find_member(body, "error") : nullptr;
    const std::optional<std::string> e =
        error && error->is_string() ? std::optional<std::string>(error->get<std::string>()) : std::nullopt;
    if (ok) {
        const Json* token = body.is_object() ? core::find_member(body, "token") : nullptr;
        // A 2xx is not yet a success: {"token": ""} or a body that isn't an object falls through
        // to Failed, although the record above says ok.
        if (token && token->is_string() && !token->get<std::string>().empty())
            return {Kind::Token, token->get<std::string>()};
    } else if (status == 426) {
        return {Kind::UpdateRequired,
                e ? *e : "This version of Tovrik Sightdeck is out of date. Update it to sign in."};
    }
    return {Kind::Failed, e ? *e : "Sign-in could not be completed."};
}

ServiceResult fetch_profile(const Service& service, std::string_view token) {
    return service_call(service, "GET", "/api/account/me", token);
}

ExchangeOutcome run_browser_signin(const Service& service, const OpenUrl& open_url) {
    // Clears a cancel left from earlier, which would otherwise end this run on its first pass.
    signin_cancel_flag.store(false);
    const std::string state = random_hex(16);
    // 32 bytes give 64 hex digits, within the 43 to 128 characters PKCE allows for a verifier.
    const std::string verifier = random_hex(32);
    core::log_step("auth:start");

    CallbackListener listener;
    std::string error;
    // Must come before the browser opens, since the callback address needs the bound port and the
    // return may follow quickly.
    const std::optional<int> port = listener.start(error);
    if (!port) {
        log_callback(false, "bind");
        return {Kind::Failed, error};
    }
    try {
        if (open_url) open_url(signin_url(service, *port, state, pkce_challenge(verifier)));
    } catch (...) {
        // The browser may still be opened by hand; the flow waits either way.
    }
    // Set once before the loop, so requests with a wrong path or state don't extend the wait.
    const auto deadline = core::steady_now() + kSigninDeadline;

    while (true) {
        const auto now = core::steady_now();
        if (now >= deadline) {
            log_callback(false, "timeout");
            return {Kind::Failed, "Sign-in timed out."};
        }
        // Deadline and cancel are looked at before the queue on each pass, so a run of unrelated
        // requests can't hold them off.
        if (signin_cancel_flag.load()) {
            log_callback(false, "cancel-app");
            return {Kind::Failed, "Sign-in cancelled."};
        }
        if (listener.failed()) return {Kind::Failed, "The sign-in listener stopped."};
        const std::shared_ptr<PendingRequest> req = listener.next();
        if (!req) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            // Sleeps for one pass of 250 ms at most, or for what is left: 100 ms before the
            // deadline min gives 100. A new request or a cancel ends the sleep early.
            core::sleep_until_woken(std::min(left, kSigninPass),
                                    [&] { return listener.has_request() || signin_cancel_flag.load(); });
            continue;
        }
        const std::string_view target = req->target;
        const auto qmark = target.find('?');
        const std::string_view path = target.substr(0, qmark);
        // Browsers ask for other paths by themselves, such as /favicon.ico; these get a 404 and
        // the wait goes on.
        if (path != "/cb") {
            req->reply.set_value(Reply{404, "text/plain; charset=UTF-8", ""});
            continue;
        }
        const CallbackQuery q =
            parse_callback_query(qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1));
        // Comes before error and code are looked at, so a request without this run's state can
        // neither cancel the sign-in nor have its code exchanged. It gets the failure page and the
        // real callback is still awaited.
        if (!q.state || *q.state != state) {
            log_callback(false, "state");
            req->reply.set_value(page_reply(SigninPage::Failed, service));
            continue;
        }
        // From here on no branch goes back to waiting: the first callback with the right state
        // settles the flow.
        if (q.error) {
            log_callback(false, "cancel-web");
            req->reply.set_value(page_reply(SigninPage::Cancelled, service));
            return {Kind::Failed, "Sign-in cancelled."};
        }
        // Measures the decoded value: 512 bytes pass, 513 don't. A code that decoded to something
        // other than UTF-8 is empty by now and ends here too.
        if (!q.code || q.code->empty() || q.code->size() > kMaxCodeBytes) {
            log_callback(false, "no-code");
            req->reply.set_value(page_reply(SigninPage::Failed, service));
            return {Kind::Failed, "Sign-in failed. Try again."};
        }
        log_callback(true);
        ExchangeOutcome outcome;
        try {
            outcome = exchange_code(service, *q.code, verifier);
        } catch (...) {
            // Answers before the exception leaves, because close() no longer finds this request in
            // the queue and its handler would stay blocked.
            req->reply.set_value(page_reply(SigninPage::Failed, service));
            throw;
        }
        const SigninPage page = outcome.kind == Kind::Token            ? SigninPage::SignedIn
                                : outcome.kind == Kind::UpdateRequired ? SigninPage::UpdateRequired
                                                                       : SigninPage::Failed;
        // Sent after the exchange, so the page shows whether a token was really obtained and not
        // just that the callback arrived.
        req->reply.set_value(page_reply(page, service));
        return outcome;
    }
}

Json tovrik_login(const Service& service, const OpenUrl& open_url) {
    const ExchangeOutcome outcome =
        core::runtime().blocking([&] { return run_browser_signin(service, open_url); }).get();
    // Nothing has been stored up to here, so a failed sign-in leaves an earlier token as it was.
    if (outcome.kind == Kind::Failed) throw core::CommandError(outcome.text);
    if (outcome.kind == Kind::UpdateRequired)
        return Json{{"message", outcome.text}, {"ok", false}, {"updateRequired", true}};

    // Only Kind::Token gets this far, so the text is the token and not a message.
    const std::string& token = outcome.text;
    core::secret_set("token", token);
    // Reads the token back, so the record shows whether the store really kept it.
    core::log_step("auth:signed-in", {{"stored", core::secret_get("token").has_value()}});
    ServiceResult profile;
    try {
        profile = core::runtime().blocking([&] { return fetch_profile(service, token); }).get();
    } catch (...) {
        // The token is already stored, so a failed profile request costs only the profile: the
        // answer stays ok with an empty object.
        return Json{{"ok", true}, {"profile", Json::object()}};
    }
    if (const auto* value = std::get_if<Json>(&profile)) return Json{{"ok", true}, {"profile", *value}};
    const ServiceError& e = std::get<ServiceError>(profile);
    // A blocked account is the one profile failure that undoes the sign-in; a status of 500, for
    // instance, ends in the last return with the token kept.
    if (e.blocked) {
        core::log_step("auth:blocked", {{"status", e.status}});
        core::secret_set("token", std::nullopt);
        return Json{{"blocked", true}, {"message", e.message}, {"ok", false}};
    }
    return Json{{"ok", true}, {"profile", Json::object()}};
}

Json tovrik_cancel_login() {
    core::log_step("auth:cancel");
    // Set before the wake, or the loop could wake, find the flag still clear and sleep again.
    signin_cancel_flag.store(true);
    core::wake_sleepers();
    return nullptr;
}

}  // namespace account
