// Browser sign-in: the pure pieces (result pages byte for byte, the query rules, the challenge),
// whole sign-ins through the machine's own Chromium against the fake service with the token in
// the real credential store, and the time-out and cancel on the test clock with a stalled
// connection held open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>

#include "account/signin.h"
#include "core/command_error.h"
#include "core/credentials.h"
#include "core/url.h"
#include "tests/support/fake_clock.h"
#include "tests/unit/account/account_test_support.h"

namespace {

using account::ExchangeOutcome;
using account::SigninPage;
using core::Json;
using fakes::TovrikScript;
using Kind = ExchangeOutcome::Kind;

// The four pages share everything up to the heading's colour, which is why the head ends in the
// middle of a style attribute. The host shows up just in the download address of the update page.
TEST(SigninPage, ByteForByte) {
    const std::string head =
        "<!doctype html><meta charset=utf-8><body style=\"font-family:Segoe UI,system-ui,sans-serif;background:#0f1014;"
        "color:#e8ecf5;text-align:center;padding-top:64px\"><h2 style=\"color:";
    EXPECT_EQ(
        account::signin_result_page(SigninPage::SignedIn, "tovrik.net"),
        head +
            "#3ecf8e\">Signed in to Tovrik</h2><p>You can close this tab and return to Tovrik Sightdeck.</p></body>");
    EXPECT_EQ(account::signin_result_page(SigninPage::Cancelled, "tovrik.net"),
              head + "#e8ecf5\">Sign-in cancelled</h2><p>Nothing was changed. You can close this tab.</p></body>");
    EXPECT_EQ(account::signin_result_page(SigninPage::Failed, "tovrik.net"),
              head + "#ff6b78\">Sign-in failed</h2><p>Please try again from the app.</p></body>");
    EXPECT_EQ(account::signin_result_page(SigninPage::UpdateRequired, "tovrik.net"),
              head +
                  "#ffcc66\">Update required</h2><p>This version of Tovrik Sightdeck is out of date, so you were not "
                  "signed in. Return to the app and press Update now, or download the new version from "
                  "tovrik.net/valorant/download.</p></body>");
}

// The last of repeated keys wins, so "state=a&state=b" gives b. Keys are compared undecoded, so
// "st%61te" is not state, and a key without "=" is ignored. A value starts after the first "=", so
// "code=a=b" gives "a=b". In values "+" stays a plus, a broken escape such as "%4" or "%zz" stays
// as written, and bytes that are not UTF-8 give "".
TEST(SigninQuery, ReadsKeysAsTheyStandAndDecodesValues) {
    struct Case {
        const char* query;
        std::optional<std::string> state, error, code;
    } cases[] = {
        {"state=abc&code=xyz", "abc", std::nullopt, "xyz"},
        {"state=a&state=b", "b", std::nullopt, std::nullopt},
        {"code=%41%4a%4A+", std::nullopt, std::nullopt, "AJJ+"},
        {"code=%4&state=%zz%", "%zz%", std::nullopt, "%4"},
        {"error=&code=x", std::nullopt, "", "x"},
        {"st%61te=x&state", std::nullopt, std::nullopt, std::nullopt},
        {"code=a=b&&=x", std::nullopt, std::nullopt, "a=b"},
        {"code=%FF%FE", std::nullopt, std::nullopt, ""},
        {"code=%C3%A9", std::nullopt, std::nullopt, "\xC3\xA9"},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto q = account::parse_callback_query(c.query);
        // The fields are optionals, so these checks tell a key that is absent from one that is
        // present but empty, as in "error=".
        EXPECT_EQ(q.state, c.state);
        EXPECT_EQ(q.error, c.error);
        EXPECT_EQ(q.code, c.code);
    }
}

TEST(SigninUrl, CarriesTheEncodedRedirectAndAnS256Challenge) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(account::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    account::Service service{"https://tovrik.net"};
    // The whole redirect address is one encoded value, including its own "?" and "=". Left bare,
    // its state could be read as part of the outer query.
    EXPECT_EQ(account::signin_url(service, 5123, "0f", "CH"),
              "https://tovrik.net/account/ext-auth?redirect=http%3A%2F%2F127.0.0.1%3A5123%2Fcb%3Fstate%3D0f"
              "&code_challenge=CH&code_challenge_method=S256");
    // Just letters, digits and "-._~" pass unchanged; other bytes are encoded one by one with
    // upper-case digits, so a two-byte character becomes "%C3%A9".
    EXPECT_EQ(core::percent_encode("aZ09-._~ /+%\xC3\xA9"), "aZ09-._~%20%2F%2B%25%C3%A9");
}

// ---- through Chromium ----

struct BrowserRun {
    // Stays JSON null when the command failed; `failure` is then the field to read.
    Json answer;          // the command's answer, when it answered
    std::string failure;  // its failure text, when it failed
    Json browser;         // what the browser saw (browser_signin.mjs)
    std::string url;      // the sign-in address the flow opened
};

// Quotes a word for the shell of popen. The text must not contain a single quote itself, since
// that would end the quoting.
std::string quote(const std::string& s) { return "'" + s + "'"; }

// Writes the address and the steps to a plan file, runs the Node script on it and parses what it
// prints. Blocks until the script ends. Callers find a failed run by the "error" key of the
// result.
Json run_browser(const account_test::FakeService& s, const std::string& url, const Json& steps) {
    testing_support::TempDir dir;
    const Json plan{{"url", url}, {"spki", s.fake->spki_sha256()}, {"steps", steps}, {"shots", TSD_SCREEN_DIR}};
    testing_support::write_file(dir / "plan.json", plan.dump());
    std::string out;
    // Standard error goes to a file of its own, because any stray line on standard output would
    // spoil the JSON.
    const std::string cmd = quote(TSD_NODE) + " " + quote(TSD_BROWSER_SCRIPT) + " " +
                            quote((dir / "plan.json").string()) + " 2>" + quote((dir / "stderr").string());
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
    }
    // Output that does not parse, including none at all, becomes an "error" object with both
    // streams, so the failing test shows what the script said. The files are still there, as `dir`
    // lives until the return.
    auto j = core::parse_json(out);
    return j ? *j : Json{{"error", "browser script printed: " + out + testing_support::read_file(dir / "stderr")}};
}

// tovrik_login blocks until the browser calls back, so it runs on its own thread while this one
// drives the browser. The address travels from the opener callback to this thread through the
// promise.
BrowserRun login_through_browser(const account_test::FakeService& s, const Json& steps) {
    std::promise<std::string> opened;
    auto url = opened.get_future();
    auto login = std::async(std::launch::async, [&] {
        // A promise takes one value, so a flow that opened the browser twice would throw here.
        return account::tovrik_login(s.service, [&](const std::string& u) { opened.set_value(u); });
    });
    BrowserRun run;
    // Waits until the flow has asked for the browser to be opened; from then on the address is
    // known and the steps can start.
    run.url = url.get();
    run.browser = run_browser(s, run.url, steps);
    // A browser run that failed may never reach the callback. Cancelling ends the login now, where
    // get() below would otherwise wait for its time-out.
    if (run.browser.contains("error")) account::tovrik_cancel_login();
    // get() rethrows what the login threw. A CommandError is an expected outcome and becomes text
    // for the test to compare; other exceptions pass through.
    try {
        run.answer = login.get();
    } catch (const core::CommandError& e) {
        run.failure = e.what();
    }
    return run;
}

// The page expected in the browser, built by the same function as the served one. Its exact bytes
// are pinned by the SigninPage test, so here the check is which page was sent.
std::string page(SigninPage p, const account_test::FakeService& s) {
    return account::signin_result_page(p, s.service.host());
}

// These sign-ins write to the real credential store, so the token is cleared around each test.
class BrowserSignin : public ::testing::Test {
protected:
    void SetUp() override { core::secret_set("token", std::nullopt); }
    void TearDown() override { core::secret_set("token", std::nullopt); }
    // No secret of the flow in any record of the test.
    void expect_no_secrets(const testing_support::LogTap& tap, const BrowserRun& run) {
        // All records as one string, so a secret is found under whatever key it was logged.
        const std::string log = Json(tap.records()).dump();
        // The state sits inside the encoded redirect, where "state=" reads "state%3D". That marker
        // is 8 characters long and the 32 after it are what the log must not contain.
        const auto redirect_state = run.url.find("state%3D");
        ASSERT_NE(redirect_state, std::string::npos);
        EXPECT_EQ(log.find(run.url.substr(redirect_state + 8, 32)), std::string::npos) << "state logged";
        // Looks the token up in the store, so this part checks something only after a sign-in that
        // stored one.
        if (auto token = core::secret_get("token")) {
            EXPECT_EQ(log.find(*token), std::string::npos) << "token logged";
        }
    }
};

// The undisturbed path: approve on the service's page, callback with a code, exchange of the code
// for a token, profile. The log must show the four steps, each with one record.
TEST_F(BrowserSignin, SignsInStoresTheTokenAndAnswersTheProfile) {
    account_test::FakeService s;
    testing_support::LogTap tap;
    const BrowserRun run = login_through_browser(s, Json::array({{{"open", true}},
                                                                 {{"shot", "signin-service-form"}},
                                                                 {{"click", "#approve"}},
                                                                 {{"shot", "signin-result-signed-in"}}}));
    ASSERT_FALSE(run.browser.contains("error")) << run.browser.dump();
    EXPECT_EQ(run.answer, (Json{{"ok", true}, {"profile", {{"email", "ana@example.test"}, {"name", "Ana"}}}}));
    const auto token = core::secret_get("token");
    ASSERT_TRUE(token);
    // The stored token must be one the fake issued and still honours, not just some text.
    EXPECT_TRUE(s.fake->token_live(*token));
    // Stops the test when there is no callback, since element 0 is read next. More than one would
    // mean that the browser was sent back twice.
    ASSERT_EQ(run.browser["callbacks"].size(), 1u);
    EXPECT_EQ(run.browser["callbacks"][0]["status"], 200);
    EXPECT_EQ(run.browser["callbacks"][0]["type"], "text/html; charset=utf-8");
    EXPECT_EQ(run.browser["callbacks"][0]["body"], page(SigninPage::SignedIn, s));
    EXPECT_EQ(account_test::fields(tap, "auth:start"), (std::vector<Json>{Json::object()}));
    EXPECT_EQ(account_test::fields(tap, "auth:callback"), (std::vector<Json>{{{"ok", true}}}));
    EXPECT_EQ(account_test::fields(tap, "auth:exchange"), (std::vector<Json>{{{"ok", true}, {"status", 200}}}));
    EXPECT_EQ(account_test::fields(tap, "auth:signed-in"), (std::vector<Json>{{{"stored", true}}}));
    EXPECT_TRUE(s.fake->header_problems().empty());
    const auto exchange = s.fake->requests_to("/api/account/app-token");
    ASSERT_EQ(exchange.size(), 1u);
    // The exchange is what obtains the token, so there is none to send yet.
    EXPECT_FALSE(exchange[0].has_header("Authorization"));
    expect_no_secrets(tap, run);
}

// The profile is set before the login starts, so both the button text on the service's page and
// the profile in the final answer must come from it.
TEST_F(BrowserSignin, ThePageNamesTheAccountItSignsIn) {
    account_test::FakeService s;
    const Json profile{{"email", "demo@tovrik.test"}, {"name", "Demo Player"}};
    s.fake->set_profile(profile);
    const BrowserRun run =
        login_through_browser(s, Json::array({{{"open", true}}, {{"text", "#approve"}}, {{"click", "#approve"}}}));
    ASSERT_FALSE(run.browser.contains("error")) << run.browser.dump();
    EXPECT_EQ(run.browser["texts"], Json::array({"Continue as demo@tovrik.test"}));
    EXPECT_EQ(run.answer, (Json{{"ok", true}, {"profile", profile}}));
}

// Cancelling on the page comes back through the callback, so the flow ends at once with its own
// page and the reason "cancel-web". No code is exchanged and no token is stored.
TEST_F(BrowserSignin, CancelOnTheWebPage) {
    account_test::FakeService s;
    testing_support::LogTap tap;
    const BrowserRun run = login_through_browser(
        s, Json::array({{{"open", true}}, {{"click", "#cancel"}}, {{"shot", "signin-result-cancelled"}}}));
    EXPECT_EQ(run.failure, "Sign-in cancelled.");
    EXPECT_EQ(run.browser["callbacks"][0]["body"], page(SigninPage::Cancelled, s));
    EXPECT_EQ(account_test::fields(tap, "auth:callback"), (std::vector<Json>{{{"ok", false}, {"why", "cancel-web"}}}));
    EXPECT_FALSE(core::secret_get("token"));
    EXPECT_TRUE(s.fake->requests_to("/api/account/app-token").empty());
}

// A callback with a wrong state or none gets the failure page and is logged with "state", but it
// does not end the flow. The real sign-in that follows on the same port must still succeed, or a
// stray request could break it off.
TEST_F(BrowserSignin, WrongStateKeepsWaitingAndOtherPathsGet404) {
    account_test::FakeService s;
    testing_support::LogTap tap;
    const BrowserRun run = login_through_browser(s, Json::array({{{"callback", "?state=0000&code=abc"}},
                                                                 {{"shot", "signin-result-failed"}},
                                                                 {{"fetch", "/favicon.ico"}},
                                                                 {{"callback", "?code=abc"}},
                                                                 {{"open", true}},
                                                                 {{"click", "#approve"}}}));
    SCOPED_TRACE("the browser saw: " + run.browser.dump());
    EXPECT_EQ(run.answer["ok"], true) << run.failure;
    const auto& cb = run.browser["callbacks"];
    // The favicon request is not among them: it is recorded under "fetches", gets an empty 404 and
    // leaves no "auth:callback" record.
    ASSERT_EQ(cb.size(), 3u);
    EXPECT_EQ(cb[0]["body"], page(SigninPage::Failed, s));
    EXPECT_EQ(cb[1]["body"], page(SigninPage::Failed, s));
    EXPECT_EQ(cb[2]["body"], page(SigninPage::SignedIn, s));
    EXPECT_EQ(run.browser["fetches"][0], (Json{{"status", 404}, {"body", ""}, {"type", "text/plain; charset=UTF-8"}}));
    EXPECT_EQ(
        account_test::fields(tap, "auth:callback"),
        (std::vector<Json>{{{"ok", false}, {"why", "state"}}, {{"ok", false}, {"why", "state"}}, {{"ok", true}}}));
}

// The fake puts the raw code in its redirect as given, so the decoding under test is the app's.
// "ab%41c+d%4x%" must reach the exchange as "abAc+d%4x%". 512 bytes pass whole, and 513 are
// treated as no code at all instead of being cut.
TEST_F(BrowserSignin, CodesAreDecodedAndLimitedTo512Bytes) {
    struct Case {
        std::string raw;
        std::string exchanged;  // empty: no exchange
    } cases[] = {
        {"ab%41c+d%4x%", "abAc+d%4x%"},
        {std::string(512, 'c'), std::string(512, 'c')},
        {std::string(513, 'c'), ""},
    };
    for (const auto& c : cases) {
        // Cut to 20 characters, so the long codes do not flood the trace.
        SCOPED_TRACE(c.raw.substr(0, 20));
        account_test::FakeService s;
        s.fake->set_next_code(c.raw);
        testing_support::LogTap tap;
        const BrowserRun run = login_through_browser(s, Json::array({{{"open", true}}, {{"click", "#approve"}}}));
        ASSERT_FALSE(run.browser.contains("error")) << run.browser.dump();
        const auto exchange = s.fake->requests_to("/api/account/app-token");
        // Too long a code ends the flow before the exchange: failure page in the browser,
        // "no-code" in the log and no request for a token.
        if (c.exchanged.empty()) {
            EXPECT_EQ(run.failure, "Sign-in failed. Try again.");
            EXPECT_TRUE(exchange.empty());
            EXPECT_EQ(account_test::fields(tap, "auth:callback"),
                      (std::vector<Json>{{{"ok", false}, {"why", "no-code"}}}));
            EXPECT_EQ(run.browser["callbacks"][0]["body"], page(SigninPage::Failed, s));
            continue;
        }
        EXPECT_EQ(run.answer["ok"], true) << run.failure;
        ASSERT_EQ(exchange.size(), 1u);
        // Compares the code inside the JSON body, after the app has decoded it from the query.
        EXPECT_EQ(Json::parse(exchange[0].body)["code"], c.exchanged);
    }
}

// The scripted path decides which step goes wrong. A failed exchange shows in the browser's page,
// but the profile is asked for after the exchange and does not change that page, so both profile
// rows expect SignedIn. A 500 for the profile leaves the user signed in with an empty profile,
// while a blocked account loses its token.
TEST_F(BrowserSignin, ExchangeAndProfileReplies) {
    struct Case {
        const char* name;
        const char* path;
        TovrikScript script;
        Json answer;          // when it answers
        // nullptr means the command answers. An empty string means it fails with the text that
        // names the host, which is put together in the loop because the host comes from the
        // running fake.
        const char* failure;  // when it fails
        SigninPage page;
        bool token_stored;
    } cases[] = {
        {"426 with an empty error",
         "/api/account/app-token",
         TovrikScript::reply(426, R"({"error":""})"),
         {{"message", ""}, {"ok", false}, {"updateRequired", true}},
         nullptr,
         SigninPage::UpdateRequired,
         false},
        {"426 without error",
         "/api/account/app-token",
         TovrikScript::reply(426, "{}"),
         {{"message", "This version of Tovrik Sightdeck is out of date. Update it to sign in."},
          {"ok", false},
          {"updateRequired", true}},
         nullptr,
         SigninPage::UpdateRequired,
         false},
        {"200 with an empty token",
         "/api/account/app-token",
         TovrikScript::reply(200, R"({"token":""})"),
         {},
         "Sign-in could not be completed.",
         SigninPage::Failed,
         false},
        {"refused with a text",
         "/api/account/app-token",
         TovrikScript::reply(400, R"({"error":"Too late."})"),
         {},
         "Too late.",
         SigninPage::Failed,
         false},
        {"exchange unreachable", "/api/account/app-token", TovrikScript::drop(), {}, "", SigninPage::Failed, false},
        {"profile 500",
         "/api/account/me",
         TovrikScript::reply(500, "{}"),
         {{"ok", true}, {"profile", Json::object()}},
         nullptr,
         SigninPage::SignedIn,
         true},
        {"profile blocked",
         "/api/account/me",
         TovrikScript::reply(403, R"({"banned":true,"error":"Blocked."})"),
         {{"blocked", true}, {"message", "Blocked."}, {"ok", false}},
         nullptr,
         SigninPage::SignedIn,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, and the "profile 500" case leaves its token stored.
        // Without this the blocked case after it would start signed in.
        core::secret_set("token", std::nullopt);
        account_test::FakeService s;
        s.fake->script(c.path, c.script);
        testing_support::LogTap tap;
        const BrowserRun run = login_through_browser(s, Json::array({{{"open", true}}, {{"click", "#approve"}}}));
        if (c.failure) {
            if (*c.failure) EXPECT_EQ(run.failure, c.failure);
            else EXPECT_EQ(run.failure, "Couldn't reach " + s.service.host() + " to finish signing in.");
        } else {
            // On a mismatch the failure text is printed, since an answer of null alone would not
            // tell why the command failed.
            EXPECT_EQ(run.answer, c.answer) << run.failure;
        }
        EXPECT_EQ(run.browser["callbacks"][0]["body"], page(c.page, s));
        // Read after the login has returned, so a token that was stored first and removed for a
        // blocked account counts as gone.
        EXPECT_EQ(core::secret_get("token").has_value(), c.token_stored);
        if (std::string(c.name) == "profile blocked") {
            EXPECT_EQ(account_test::fields(tap, "auth:blocked"), (std::vector<Json>{{{"status", 403}}}));
        }
        // The dropped exchange must be logged with status 0 and the kind "network", although the
        // user sees just the sentence with the host.
        if (std::string(c.name) == "exchange unreachable") {
            const auto ex = account_test::fields(tap, "auth:exchange");
            ASSERT_EQ(ex.size(), 1u);
            EXPECT_EQ(ex[0]["status"], 0);
            EXPECT_EQ(ex[0]["error"], "network");
        }
    }
}

// ---- on the test clock, with a connection that never finishes its request ----

int connect_to(int port) {
    // Connects to the port on loopback. The caller owns the returned descriptor and must close it;
    // -1 means that the connection was not made and nothing is left open.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port and address go into the structure in network byte order.
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int port_of(const std::string& url) {
    const auto at = url.find("127.0.0.1%3A");
    return std::stoi(url.substr(at + 12));
}

// One request on a connection of its own; the answer as received ("" when none came in 20 s).
std::string ask(int port, const std::string& target) {
    // Sends a bare HTTP request without a client library, so the answer can be compared from its
    // status line on.
    const int fd = connect_to(port);
    if (fd < 0) return "";
    // The limit holds for each receive and runs in real time, not on the test clock.
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // "Connection: close" has the server end the connection after its answer, which is how the
    // loop below knows that it has everything.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        // recv gives 0 when the server closes and -1 on the time limit. Both end the loop, and
        // what came before is kept.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// A sign-in on the test clock, waiting for the browser on `port`; a test that stops midway
// cancels it, so it ends.
struct WaitingSignin {
    // The order of the members matters. The flow's thread uses the service and the promise, so
    // these are built before `flow` and destroyed after it; the clock is replaced before the
    // thread starts, so the flow never waits on real time.
    account_test::FakeService s;
    testing_support::ScopedFakeClock clock;
    testing_support::LogTap tap;
    std::promise<std::string> opened;
    // Starts the sign-in as soon as the object is built. The future of std::async waits for its
    // thread when destroyed, so the flow must have been brought to an end by then.
    std::future<ExchangeOutcome> flow = std::async(std::launch::async, [this] {
        return account::run_browser_signin(s.service, [this](const std::string& u) { opened.set_value(u); });
    });
    // Blocks until the flow hands over its address, so a finished WaitingSignin has its listener's
    // port ready for use.
    const int port = port_of(opened.get_future().get());

    ~WaitingSignin() {
        // get() leaves the future invalid, so a test that took the outcome has nothing to cancel.
        if (!flow.valid()) return;
        account::tovrik_cancel_login();
        // The test clock moves only when told to, so a pass that still sleeps on it has to be let
        // run out before it can see the cancel.
        clock.clock.advance(account::kSigninPass);
    }
};

// Time stands still on the test clock, so only the requests themselves can end a waiting pass.
TEST(SigninWait, AnswersEachRequestAtOnceAndHoldsItsPortAlone) {
    WaitingSignin w;
    // Binds the members by position, so the names must follow the order of their declaration, and
    // a new member needs a name here too.
    auto& [s, clock, tap, opened, flow, port] = w;
    // Once the flow sleeps on the clock it is in its waiting pass, and the requests below meet it
    // there.
    ASSERT_TRUE(clock.clock.wait_for_sleepers(1));
    // rfind with position 0 matches at the start alone, so 0 means that the answer begins with
    // this status line. A wrong state still gets 200, because the failure page is an ordinary
    // page.
    EXPECT_EQ(ask(port, "/cb?state=wrong&code=abc").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_EQ(ask(port, "/favicon.ico").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);

    // Another socket of ours that offers to share the port does not get it.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    // Both options are set on this side, so a bind that succeeds would mean that the flow's
    // listener agreed to share. Another program could then receive the callback with its code.
    const int yes = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "a second socket shares the port";
    ::close(other);

    // The clock is not advanced here: the cancel itself has to end the waiting pass.
    account::tovrik_cancel_login();
    // 20 seconds of real time bound the test, so a flow that hangs fails the check instead of
    // blocking in get().
    ASSERT_EQ(flow.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(flow.get().text, "Sign-in cancelled.");
    // Two records for three events: the wrong state and the cancel. The 404 for the other path is
    // not logged as a callback.
    EXPECT_EQ(account_test::fields(tap, "auth:callback"),
              (std::vector<Json>{{{"ok", false}, {"why", "state"}}, {{"ok", false}, {"why", "cancel-app"}}}));
}

// Runs the same set-up twice, once for each way a sign-in can end without the browser. A client
// that has sent half a request must delay neither.
TEST(SigninWait, EndsOnTimeOrCancelDespiteAStalledConnection) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "timeout");
        WaitingSignin w;
        auto& [s, clock, tap, opened, flow, port] = w;
        const int stalled = connect_to(port);
        ASSERT_GE(stalled, 0);
        const std::string half = "GET /cb?state=";
        // The request line has no end, so a server that read until it was complete would wait on
        // this connection for good.
        ASSERT_EQ(::send(stalled, half.data(), half.size(), 0), static_cast<ssize_t>(half.size()));
        // The flow must be asleep before the clock moves. A step taken earlier would be over
        // before its wait began, and the flow would then wait for time that does not come.
        ASSERT_TRUE(clock.clock.wait_for_sleepers(1));
        if (cancel) {
            account::tovrik_cancel_login();
            clock.clock.advance(account::kSigninPass);
        } else {
            // One second short of the limit of 300 seconds. The flow has to wake, find time left
            // and go back to sleep, which the next line waits for.
            clock.clock.advance(std::chrono::seconds(299));
            ASSERT_TRUE(clock.clock.wait_for_sleepers(1));
            // 50 milliseconds of real time give a flow that ended too soon the chance to show it.
            EXPECT_EQ(flow.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "ended early";
            // 299 + 1 reaches the 300 seconds at which the sign-in times out.
            clock.clock.advance(std::chrono::seconds(1));
        }
        ASSERT_EQ(flow.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        const ExchangeOutcome o = flow.get();
        EXPECT_EQ(o.kind, Kind::Failed);
        // Both endings have the same kind, so the text and the logged reason are what tell them
        // apart.
        EXPECT_EQ(o.text, cancel ? "Sign-in cancelled." : "Sign-in timed out.");
        EXPECT_EQ(account_test::fields(tap, "auth:callback"),
                  (std::vector<Json>{{{"ok", false}, {"why", cancel ? "cancel-app" : "timeout"}}}));
        // The cancel command writes a record of its own besides the one of the callback; a
        // time-out writes just the latter.
        EXPECT_EQ(account_test::fields(tap, "auth:cancel").size(), cancel ? 1u : 0u);
        // The listener must be closed by the time the outcome is available, even though the
        // stalled connection is still open on this side.
        EXPECT_EQ(connect_to(port), -1) << "the port still accepts connections";
        ::close(stalled);
    }
}

}  // namespace
