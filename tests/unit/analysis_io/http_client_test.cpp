// The shared HTTP layer against a loopback HTTPS fake: statuses and reason texts, bodies, user
// agents, refused header values, redirects, time limits and the failure classes.
#include "core/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/fakes/connect_proxy.h"
#include "tests/fakes/fake_https.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/analysis_io/io_test_support.h"

namespace core {
// Failure messages name the class by its text.
void PrintTo(HttpErrorKind kind, std::ostream* os) { *os << to_string(kind); }
}  // namespace core

namespace {

using namespace std::chrono_literals;

// Gives each test its own HTTPS fake with a fixed set of routes. url() builds addresses on its
// port and client() makes a new client for each call, so tests share no client object; what they
// do share is the process-wide trust and routing set through http_test_routes.
class HttpClientTest : public ::testing::Test {
protected:
    // Routes are registered first and the server starts last, so no request can meet a half-filled
    // route table, and url() has a port to read by the time a test body runs.
    void SetUp() override {
        auto& s = fake.server();
        // The number in the path becomes the reply's status, so /status/403 answers 403 with the
        // same header and body as /status/200.
        s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_header("X-Fake", "yes");
            res.set_content("{\"ok\":1}", "application/json");
        });
        s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
        s.Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html>", "text/html"); });
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, 'x'), "text/plain");
        });
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/status/200"); });
        s.Get("/hold", [this](const httplib::Request&, httplib::Response& res) {
            fake.hold();
            res.status = 200;
        });
        // Header lines that begin like a status line, as a hostile or broken server may send.
        s.Get("/lying/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            // The name itself starts like a status line, and the next one carries a number too
            // large for any built-in integer, so a reader that converts it without a range check
            // would fail there.
            res.set_header("HTTP/1.1 200 OK", "x");
            res.set_header("HTTP/1.1 99999999999999999999999 Huge", "y");
            res.set_header("X-Fake", "yes");
            res.set_content("{\"ok\":1}", "application/json");
        });
        // Headers, then this many bytes, then nothing until the server stops.
        s.Get("/drip/(\\d+)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::size_t n = std::stoul(req.matches[1]);
            // A chunked reply announces no total length, so the client can't tell that nothing
            // more will come. Returning false after the hold ends the reply as broken rather than
            // finished.
            res.set_chunked_content_provider("text/plain", [this, n](std::size_t, httplib::DataSink& sink) {
                sink.write(std::string(n, 'x').data(), n);
                fake.hold();
                return false;
            });
        });
        // Sends back the body under the request's own content type; without that header
        // get_header_value yields an empty string.
        const auto echo = [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.body, req.get_header_value("Content-Type").c_str());
        };
        s.Post("/echo", echo);
        s.Put("/echo", echo);
        fake.start();
    }
    // Uses the name localhost rather than the address because the test certificate is made for
    // names, and certificate checks are on by default.
    std::string url(const std::string& path) const { return "https://localhost:" + std::to_string(fake.port()) + path; }
    core::HttpClient client(std::chrono::milliseconds timeout = 5s) const {
        core::HttpClientConfig c;
        c.total_timeout = timeout;
        return core::HttpClient(c);
    }

    // Presents the shared test certificates. Their CA is already trusted here because
    // IoEnvironment put it in the HTTP test routes before the first test.
    fakes::FakeHttpsServer fake{iotest::pki()};
};

TEST_F(HttpClientTest, ReplyCarriesStatusReasonHeadersAndBody) {
    struct Case {
        int status;
        const char* text;
    } cases[] = {{200, "200 OK"}, {403, "403 Forbidden"}, {404, "404 Not Found"}, {500, "500 Internal Server Error"}};
    for (const auto& c : cases) {
        auto r = client().get(url("/status/" + std::to_string(c.status)));
        ASSERT_TRUE(r.complete()) << r.error().message;
        EXPECT_EQ(r.response.status, c.status);
        EXPECT_EQ(r.response.status_text(), c.text);
        // The server sent "X-Fake"; the lower-case lookup shows that header names match in any
        // case.
        EXPECT_EQ(r.response.header("x-fake"), "yes");
        EXPECT_EQ(r.response.body, "{\"ok\":1}");
    }
}

// For /lying/401 the reply holds the header line "HTTP/1.1 200 OK: x". A reader that starts a new
// reply at each line beginning with "HTTP/" would report 200 and drop the headers that came before
// it.
TEST_F(HttpClientTest, StatusAndHeadersAreTheFinalRepliesEvenWhenAHeaderLooksLikeAStatusLine) {
    // With 401 and 403 a wrongly read status shows as 200; the real 200 shows that the odd lines
    // don't spoil a good reply either.
    for (int status : {401, 403, 200}) {
        auto r = client().get(url("/lying/" + std::to_string(status)));
        ASSERT_TRUE(r.complete()) << r.error().message;
        EXPECT_EQ(r.response.status, status);
        EXPECT_EQ(r.response.status_text(), std::to_string(status) + " " + std::string(core::standard_reason(status)));
        // Every header line of the reply is kept, those before the odd lines too.
        EXPECT_EQ(r.response.header("Content-Type"), "application/json") << status;
        EXPECT_EQ(r.response.header("X-Fake"), "yes") << status;
        EXPECT_EQ(r.response.header("HTTP/1.1 200 OK"), "x") << status;
    }
}

// Both replies are whole as far as HTTP goes, so complete() holds. The failure appears only in
// parse_json_body, which returns either a value or an error whose class is Decode.
TEST_F(HttpClientTest, BodiesThatAreNotJsonAreDecodeFailuresOfTheCaller) {
    for (const char* path : {"/empty", "/text"}) {
        auto r = client().get(url(path));
        ASSERT_TRUE(r.complete()) << path;
        EXPECT_EQ(r.response.status, 200);
        auto body = core::parse_json_body(r.response);
        EXPECT_FALSE(body.value) << path;
        ASSERT_TRUE(body.error) << path;
        EXPECT_EQ(core::http_error_kind(*body.error), core::HttpErrorKind::Decode);
        EXPECT_FALSE(body.error->message.empty());
    }
    // The counterpart with valid JSON, so the checks above can't pass merely because parsing fails
    // for everything.
    auto ok = core::parse_json_body(client().get(url("/status/200")).response);
    ASSERT_TRUE(ok.value);
    EXPECT_EQ((*ok.value)["ok"], 1);
}

TEST_F(HttpClientTest, UserAgentIsTheAppsOrNone) {
    core::HttpClientConfig plain;
    plain.total_timeout = 5s;
    ASSERT_TRUE(core::HttpClient(core::with_app_user_agent(plain)).get(url("/status/200")).ok());
    // The same configuration without with_app_user_agent must send no such header at all, not an
    // empty or a library one.
    ASSERT_TRUE(core::HttpClient(plain).get(url("/status/200")).ok());
    auto seen = fake.requests();
    // The fake lists requests in the order they came, so seen[0] is the app's and seen[1] the
    // plain client's.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("User-Agent"), "TovrikSightdeck");
    EXPECT_FALSE(seen[1].has_header("User-Agent"));
}

// A line break ends a header line, so the text after it would go out as a header of its own. The
// value is refused as a whole instead, and the error must not repeat it, since this header carries
// the API key.
TEST_F(HttpClientTest, HeaderValueWithLineBreakIsRefusedBeforeSending) {
    const std::string secret = "abc\r\nX-Injected: 1";
    // The last value needs its explicit length of 3; built from the literal alone, the string
    // would stop at the NUL and hold just "a".
    for (const std::string& bad : {secret, std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        auto r = client().get(url("/status/200"), {{"X-Riot-Token", bad}});
        EXPECT_FALSE(r.ok());
        ASSERT_TRUE(r.failure);
        EXPECT_EQ(core::http_error_kind(r.error()), core::HttpErrorKind::Network);
        // Only the first value contains "abc", so this check has its effect on that one.
        EXPECT_EQ(r.error().message.find("abc"), std::string::npos) << "the value must not leak";
    }
    // No request arrived, which shows that the refusal comes before sending and not from the
    // server.
    EXPECT_TRUE(fake.requests().empty());
    // A tab and non-ASCII bytes are fine.
    EXPECT_TRUE(client().get(url("/status/200"), {{"X-A", "a\tb"}, {"X-B", "\xC3\xA9"}}).ok());
}

// ok() is true because a 302 is a reply like any other. The single request at the fake proves that
// /status/200 was not fetched behind the caller's back.
TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
    auto r = client().get(url("/redirect"));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.response.status, 302);
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(HttpClientTest, PostSendsBodyAndHeaders) {
    core::HttpRequest req;
    req.method = "POST";
    req.url = url("/echo");
    req.headers = {{"Content-Type", "application/json"}};
    req.body = "{\"a\":1}";
    auto r = client().send(req);
    ASSERT_TRUE(r.complete());
    EXPECT_EQ(r.response.body, "{\"a\":1}");
    EXPECT_EQ(r.response.header("Content-Type"), "application/json");
}

// Standard input a pipe that stays open, with something typed into it, as a program started from
// a terminal or a pipeline has it.
TEST_F(HttpClientTest, PostAndPutWithoutABodySendAnEmptyOneAndNeverReadStandardInput) {
    // Puts a pipe in place of descriptor 0 for the test's scope. The write end stays open, so a
    // client that read standard input would send the typed bytes and then wait for an end of file
    // that doesn't come.
    struct HeldStdin {
        int pipe_fds[2] = {-1, -1};
        // Member initialisers run before the constructor's body, so this copies the original
        // standard input before dup2 replaces it.
        int saved = ::dup(0);
        HeldStdin() {
            // If pipe() fails, both descriptors stay -1 and the ASSERT_GE after construction stops
            // the test.
            if (::pipe(pipe_fds) == 0) ::dup2(pipe_fds[0], 0);
        }
        ~HeldStdin() {
            ::dup2(saved, 0);
            // Descriptor 0 already refers to the original input again, so the saved copy and both
            // pipe ends can go.
            for (int fd : {saved, pipe_fds[0], pipe_fds[1]}) ::close(fd);
        }
    } held;
    ASSERT_GE(held.pipe_fds[1], 0);
    const std::string typed = "typed into the terminal\n";
    ASSERT_EQ(::write(held.pipe_fds[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));

    for (const char* method : {"POST", "PUT"}) {
        SCOPED_TRACE(method);
        // Forgets the previous method's request, so that index 0 below is the one just sent.
        fake.clear_requests();
        core::HttpRequest req;
        req.method = method;
        req.url = url("/echo");
        // The 3 s limit turns a wait on standard input into a failed check instead of a hung test.
        auto r = client(3s).send(req);
        ASSERT_TRUE(r.complete()) << r.error().message;
        ASSERT_EQ(fake.requests().size(), 1u);
        const auto sent = fake.requests()[0];
        EXPECT_EQ(sent.method, method);
        EXPECT_EQ(sent.header("Content-Length"), "0");
        // Left to itself, curl adds a form content type to a POST and uses chunked encoding for an
        // upload of unknown length; neither may appear for an empty body.
        EXPECT_FALSE(sent.has_header("Content-Type"));
        EXPECT_FALSE(sent.has_header("Transfer-Encoding"));
        EXPECT_EQ(sent.body, "");
    }
    // A caller's own content type still goes out with the empty body.
    fake.clear_requests();
    core::HttpRequest typed_req;
    typed_req.method = "POST";
    typed_req.url = url("/echo");
    typed_req.headers = {{"Content-Type", "application/json"}};
    ASSERT_TRUE(client(3s).send(typed_req).complete());
    EXPECT_EQ(fake.requests().at(0).header("Content-Type"), "application/json");
    EXPECT_EQ(fake.requests().at(0).header("Content-Length"), "0");
}

// The body has 4096 bytes and the limit is 1000. The status line and headers arrived, so ok()
// holds; complete() also asks for the whole body and does not.
TEST_F(HttpClientTest, BodyOverTheLimitFailsAfterTheHeaders) {
    core::HttpClientConfig c;
    c.total_timeout = 5s;
    c.max_body_bytes = 1000;
    auto r = core::HttpClient(c).get(url("/big"));
    EXPECT_TRUE(r.ok());
    EXPECT_FALSE(r.complete());
    EXPECT_EQ(core::http_error_kind(r.error()), core::HttpErrorKind::Network);
}

// The stall watch on the test clock: the piece arrives 59 s into the first window, then nothing.
TEST_F(HttpClientTest, AStallWindowMustBringTheLeastAmountOfBytes) {
    struct Case {
        const char* name;
        std::size_t min_bytes;
        std::size_t piece;
        bool new_window;  // the piece began a new window
        const char* message;
    } cases[] = {
        {"enough bytes begin a new window", 100, 100, true, "fewer than 100 bytes arrived in 60 s"},
        {"a trickle below the least fails", 100, 99, false, "fewer than 100 bytes arrived in 60 s"},
        {"by default one byte is enough", 1, 1, true, "no data arrived for 60 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake clock for each case, so the seconds advanced in one case don't count in the
        // next.
        testing_support::ScopedFakeClock clock;
        core::HttpClientConfig config;
        config.total_timeout = 120s;  // in real time: only ends a stall watch that never fires
        config.stall_timeout = 60s;
        config.stall_min_bytes = c.min_bytes;
        // Atomic because the callback adds to it on the transfer's thread while the test polls it
        // here.
        std::atomic<std::size_t> received{0};
        auto transfer = std::async(std::launch::async, [&] {
            core::HttpRequest request;
            request.url = url("/drip/" + std::to_string(c.piece));
            return core::HttpClient(config).stream(request, [&](std::string_view piece, const core::HttpResponse&) {
                // The clock moves before the count rises. Once the test sees all the bytes it
                // knows the clock stands at 59 s, and the zero check keeps a piece delivered in
                // several parts from moving it again.
                if (received == 0) clock.clock.advance(59s);
                received += piece.size();
                return true;
            });
        });
        // This limit runs on the real clock, as the fake one moves only when told to.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (received < c.piece && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
        // An early return here waits in the future's destructor until the transfer ends, which the
        // 120 s total limit guarantees.
        ASSERT_EQ(received, c.piece);
        // A wait in real time, long enough for a watch that fires too early to show itself.
        EXPECT_EQ(transfer.wait_for(1500ms), std::future_status::timeout) << "not yet at 59 s";
        // Now 61 s. With 99 of the required 100 bytes the first window has run out and the
        // transfer fails; with 100, a new window began at 59 s and is only 2 s old.
        clock.clock.advance(2s);
        if (c.new_window) {
            EXPECT_EQ(transfer.wait_for(1500ms), std::future_status::timeout) << "the window began at 59 s";
            // Now 121 s, which is 62 s after the second window began, and nothing arrived in it.
            clock.clock.advance(60s);
        }
        ASSERT_EQ(transfer.wait_for(30s), std::future_status::ready);
        const core::HttpResult r = transfer.get();
        // The headers came, so the reply counts as ok; the stall shows only in complete() and in
        // the error.
        EXPECT_TRUE(r.ok());
        EXPECT_FALSE(r.complete());
        EXPECT_EQ(core::http_error_kind(r.error()), core::HttpErrorKind::Timeout);
        EXPECT_EQ(r.error().message, c.message);
    }
}

// Each case ends without a usable reply, so ok() is false and only the error's class tells them
// apart. Waiting for a reply and waiting for the TLS handshake both count as Timeout, while a
// refused port is Connect.
TEST_F(HttpClientTest, NoReplyFailuresAreClassified) {
    fakes::SilentListener silent;
    struct Case {
        std::string name;
        std::string url;
        core::HttpErrorKind kind;
    } cases[] = {
        {"reply never comes", url("/hold"), core::HttpErrorKind::Timeout},
        {"handshake never comes", "https://127.0.0.1:" + std::to_string(silent.port()) + "/",
         core::HttpErrorKind::Timeout},
        {"port closed", "https://127.0.0.1:" + std::to_string(fakes::closed_port()) + "/",
         core::HttpErrorKind::Connect},
        {"not a URL", "not a url", core::HttpErrorKind::Network},
        {"scheme not allowed", "file:///etc/hostname", core::HttpErrorKind::Network},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        auto r = client(300ms).get(c.url);
        EXPECT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(core::http_error_kind(r.error()), c.kind) << c.name << ": " << r.error().message;
        EXPECT_FALSE(r.error().message.empty()) << c.name;
        // The client's limit is 300 ms; 5 s leaves room for a slow machine and still catches a
        // limit that isn't applied.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.name;
    }
}

// The same server is asked twice without its CA being trusted: the checking client must fail in
// the Connect class, and the one with verify_tls off must get the whole reply. The routes go back
// before the results are judged.
TEST_F(HttpClientTest, CertificatesAreCheckedUnlessTurnedOff) {
    const auto saved = core::http_test_routes();
    core::set_http_test_routes({});  // the test CA is no longer trusted
    auto checked = client().get(url("/status/200"));
    core::HttpClientConfig unchecked;
    unchecked.total_timeout = 5s;
    unchecked.verify_tls = false;
    auto loose = core::HttpClient(unchecked).get(url("/status/200"));
    core::set_http_test_routes(saved);
    EXPECT_FALSE(checked.ok());
    EXPECT_EQ(core::http_error_kind(checked.error()), core::HttpErrorKind::Connect);
    EXPECT_TRUE(loose.complete());
}

TEST_F(HttpClientTest, TheSharedTrustFollowsItsFiles) {
    // Requests share one trust store; a CA file changed since it was built is read again.
    const auto saved = core::http_test_routes();
    // Works on a copy, because emptying the shared CA file would break the trust of the tests that
    // run later in this process.
    const std::filesystem::path copy = std::filesystem::path(saved.extra_ca_file).parent_path() / "ca-copy.pem";
    std::filesystem::copy_file(saved.extra_ca_file, copy, std::filesystem::copy_options::overwrite_existing);
    auto routes = saved;
    routes.extra_ca_file = copy.string();
    core::set_http_test_routes(routes);
    auto first = client().get(url("/status/200"));
    // A second request over the unchanged file, where the store built for the first one may serve
    // again.
    auto again = client().get(url("/status/200"));
    // The temporary stream closes at the end of this statement, so the new text is on disk before
    // the next request.
    std::ofstream(copy, std::ios::trunc) << "no certificate here\n";
    auto emptied = client().get(url("/status/200"));
    core::set_http_test_routes(saved);
    std::filesystem::remove(copy);
    EXPECT_TRUE(first.complete()) << first.error().message;
    EXPECT_TRUE(again.complete()) << again.error().message;
    EXPECT_FALSE(emptied.ok());
}

TEST_F(HttpClientTest, ConnectToMapRoutesAHostToTheFake) {
    const auto saved = core::http_test_routes();
    // Starts from the saved routes to keep the extra CA; with the map alone the fake's certificate
    // would be refused.
    auto routes = saved;
    // The list is split at the comma and the blank after it is accepted. The first entry leads to
    // port 1 and names a host that isn't asked for, so a reply shows that entries are chosen by
    // host.
    routes.connect_to = core::parse_connect_to_list(
        "unused.example:443:127.0.0.1:1, americas.api.localhost:443:127.0.0.1:" + std::to_string(fake.port()));
    ASSERT_EQ(routes.connect_to.size(), 2u);
    core::set_http_test_routes(routes);
    auto r = client().get("https://americas.api.localhost/status/200");
    core::set_http_test_routes(saved);
    ASSERT_TRUE(r.complete()) << r.error().message;
    // Only the connection is redirected: the request still names the host from the URL.
    EXPECT_EQ(fake.requests().at(0).host, "americas.api.localhost");
}

// The proxy variables set for one test, the others of the kind unset; all restored after.
class ProxyEnvironment {
public:
    // Saves and unsets all six names before setting the one, so a proxy or an exception list from
    // the developer's shell can't change the outcome.
    explicit ProxyEnvironment(const std::string& https_proxy) {
        for (const char* name : kNames) {
            const char* value = ::getenv(name);
            // Copied into a string, since the pointer from getenv may not outlast a later change
            // to the environment.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("https_proxy", https_proxy.c_str(), 1);
    }
    // A variable that was unset before is unset again rather than left empty.
    ~ProxyEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }

private:
    // curl reads these names. The no_proxy pair matters as much as the others: a value naming
    // localhost would send the requests past the proxy.
    static constexpr const char* kNames[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                             "ALL_PROXY",   "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// Through a tunnelling proxy the request's head and reply are the origin's: the proxy's own
// "200 Connection established" answers the tunnel, not the request.
TEST_F(HttpClientTest, ThroughAProxyTheHeadAndTheReplyAreTheOrigins) {
    // Declared before the environment, so it is destroyed after it: the variables stop naming the
    // proxy while it is still there.
    fakes::ConnectProxy proxy;
    ProxyEnvironment env(proxy.url());
    for (int status : {403, 200}) {
        SCOPED_TRACE(status);
        const std::string expected = std::to_string(status) + " " + std::string(core::standard_reason(status));
        std::vector<core::HttpResponse> heads;
        core::HttpRequest request;
        request.url = url("/status/" + std::to_string(status));
        // Collects each head reported to the caller. Exactly one may come per request; a second
        // would be the proxy's answer to CONNECT.
        request.on_head = [&](const core::HttpResponse& head) { heads.push_back(head); };
        auto r = client().send(request);
        ASSERT_TRUE(r.complete()) << r.error().message;
        EXPECT_EQ(r.response.status_text(), expected);
        EXPECT_EQ(r.response.header("X-Fake"), "yes");
        // A header of the tunnel's reply; seeing it here would mean that two replies were mixed
        // into one.
        EXPECT_FALSE(r.response.header("Proxy-Agent"));
        EXPECT_EQ(heads.size(), 1u);
        for (const core::HttpResponse& head : heads) {
            EXPECT_EQ(head.status_text(), expected);
            EXPECT_EQ(head.header("X-Fake"), "yes");
            EXPECT_FALSE(head.header("Proxy-Agent"));
        }
    }
    // The requests really went through the proxy.
    const std::string target = "localhost:" + std::to_string(fake.port());
    // Two entries because each request came from a client of its own and so opened its own tunnel.
    EXPECT_EQ(proxy.targets(), (std::vector<std::string>{target, target}));
}

TEST(HttpErrorKind, ClassesOfLowerLevelErrors) {
    // Each row gives the raw facts of a failure and the class they must lead to. CURLE_RECV_ERROR
    // stands twice on purpose: with ETIMEDOUT it is a Timeout, with ECONNRESET it is Network, so
    // the curl code alone doesn't decide.
    struct Case {
        int code;
        long os_errno;
        bool decode;
        core::HttpErrorKind kind;
    } cases[] = {
        {CURLE_OPERATION_TIMEDOUT, 0, false, core::HttpErrorKind::Timeout},
        {CURLE_RECV_ERROR, ETIMEDOUT, false, core::HttpErrorKind::Timeout},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, false, core::HttpErrorKind::Connect},
        {CURLE_COULDNT_RESOLVE_HOST, 0, false, core::HttpErrorKind::Connect},
        {CURLE_SSL_CONNECT_ERROR, 0, false, core::HttpErrorKind::Connect},
        {CURLE_PEER_FAILED_VERIFICATION, 0, false, core::HttpErrorKind::Connect},
        {0, 0, true, core::HttpErrorKind::Decode},
        {CURLE_RECV_ERROR, ECONNRESET, false, core::HttpErrorKind::Network},
        {CURLE_GOT_NOTHING, 0, false, core::HttpErrorKind::Network},
        {0, 0, false, core::HttpErrorKind::Network},
    };
    for (const auto& c : cases) {
        // Built by hand, so the classification is tested without having to provoke each failure.
        core::HttpError e;
        e.curl_code = c.code;
        e.os_errno = c.os_errno;
        e.decode = c.decode;
        EXPECT_EQ(core::http_error_kind(e), c.kind) << c.code;
    }
}

// The texts log records carry.
TEST(HttpErrorKind, TextsOfTheClasses) {
    EXPECT_STREQ(core::to_string(core::HttpErrorKind::Timeout), "timeout");
    EXPECT_STREQ(core::to_string(core::HttpErrorKind::Connect), "connect");
    EXPECT_STREQ(core::to_string(core::HttpErrorKind::Decode), "decode");
    EXPECT_STREQ(core::to_string(core::HttpErrorKind::Network), "network");
}

}  // namespace
