// The service client against the fake service: one table of replies, the headers every request
// carries, and what never leaves the program.
#include <gtest/gtest.h>

#include "account/service_call.h"
#include "core/service.h"
#include "tests/unit/account/account_test_support.h"

namespace {

using account::ServiceError;
using core::Json;
using fakes::TovrikScript;

// One scripted reply and what service_call must make of it. The default of `error` marks a
// success, and `kind` is set just for the rows where no HTTP reply arrives.
struct Case {
    const char* name;
    TovrikScript script;
    // A value when `error` is unset.
    Json value;
    std::optional<ServiceError> error = std::nullopt;
    // The "error" of the "api:call" record when no reply came.
    const char* kind = nullptr;
};

// The blocked flag needs status 403 together with either a JSON true in "banned" or the lower-case
// word "suspended" in the error text. So {"banned":1} with 403, "Suspended" with 403 and
// {"banned":true} with 401 all stay unblocked. An error text that is missing or not a string
// becomes "Request failed", while an empty string is kept as it is.
TEST(ServiceCall, RepliesBecomeValuesOrErrors) {
    // A success whose body is empty or not JSON is expected as JSON null, which is what nullptr
    // turns into here.
    const std::vector<Case> cases = {
        {"2xx object", TovrikScript::reply(200, R"({"email":"a@b.c"})"), Json{{"email", "a@b.c"}}},
        {"2xx empty body", TovrikScript::reply(200, ""), nullptr},
        {"2xx not JSON", TovrikScript::reply(204, "<html>"), nullptr},
        {"empty error text stays empty", TovrikScript::reply(400, R"({"error":""})"), {}, ServiceError{"", 400, false}},
        {"error that is no text",
         TovrikScript::reply(400, R"({"error":5})"),
         {},
         ServiceError{"Request failed", 400, false}},
        {"non-JSON failure", TovrikScript::reply(500, "oops"), {}, ServiceError{"Request failed", 500, false}},
        {"body that is no object",
         TovrikScript::reply(500, R"(["error"])"),
         {},
         ServiceError{"Request failed", 500, false}},
        {"403 banned",
         TovrikScript::reply(403, R"({"banned":true,"error":"Banned."})"),
         {},
         ServiceError{"Banned.", 403, true}},
        {"403 banned not JSON true",
         TovrikScript::reply(403, R"({"banned":1})"),
         {},
         ServiceError{"Request failed", 403, false}},
        {"403 suspended",
         TovrikScript::reply(403, R"({"error":"account suspended"})"),
         {},
         ServiceError{"account suspended", 403, true}},
        {"403 Suspended only capitalised",
         TovrikScript::reply(403, R"({"error":"Suspended"})"),
         {},
         ServiceError{"Suspended", 403, false}},
        {"401 banned is not blocked",
         TovrikScript::reply(401, R"({"banned":true})"),
         {},
         ServiceError{"Request failed", 401, false}},
        {"426", TovrikScript::reply(426, R"({"error":"Update."})"), {}, ServiceError{"Update.", 426, false}},
        {"redirect is a failure status", TovrikScript::redirect(), {}, ServiceError{"Request failed", 307, false}},
        {"dropped connection", TovrikScript::drop(), {}, ServiceError{"", 0, false}, "network"},
        {"no reply in time", TovrikScript::hold(), {}, ServiceError{"", 0, false}, "timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cuts the held reply, which never comes; a healthy exchange of a loaded machine fits well within.
        account_test::FakeService s(std::chrono::seconds(10));
        // The script replaces the fake's own answer for this path, so "tok-1" need not be a token
        // the fake has issued.
        s.fake->script("/api/account/me", c.script);
        // Tapped just before the call, so the count below covers this one exchange.
        testing_support::LogTap tap;
        const account::ServiceResult r = account::service_call(s.service, "GET", "/api/account/me", "tok-1");
        const auto calls = tap.records("api:call");
        // Stops the case here when there is no record, since calls[0] is read next.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["path"], "/api/account/me");
        EXPECT_TRUE(calls[0]["ms"].is_number_unsigned());
        // Success rows: the value and the logged status must match the script, for example null
        // and 204 for the "<html>" body, and the record must have no "error" key.
        if (!c.error) {
            ASSERT_TRUE(std::holds_alternative<Json>(r));
            EXPECT_EQ(std::get<Json>(r), c.value);
            EXPECT_EQ(calls[0]["status"], c.script.status);
            EXPECT_FALSE(calls[0].contains("error"));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<ServiceError>(r));
        const auto& e = std::get<ServiceError>(r);
        EXPECT_EQ(e.status, c.error->status);
        EXPECT_EQ(e.blocked, c.error->blocked);
        // Without a reply the status is 0 in both the result and the record. The message is the
        // client's own wording, so it is checked just for being there, while the record carries
        // the fixed word, such as "timeout" for the held reply.
        if (c.kind) {
            EXPECT_FALSE(e.message.empty());  // the HTTP client's own description
            EXPECT_EQ(calls[0]["status"], 0);
            EXPECT_EQ(calls[0]["error"], c.kind);
        } else {
            // With a reply, even a failing one, the record has the real status and no "error" key;
            // the text reaches the caller alone.
            EXPECT_EQ(e.message, c.error->message);
            EXPECT_EQ(calls[0]["status"], c.error->status);
            EXPECT_FALSE(calls[0].contains("error"));
        }
        // The redirect row must end as a plain 307. Following it would carry the request, token
        // included, to another place.
        EXPECT_TRUE(s.fake->elsewhere_requests().empty()) << "a redirect was followed";
    }
}

// Uses a token issued by the fake and no script, so the fake's own handling of the path gives the
// answer.
TEST(ServiceCall, SendsTheCommonHeadersTheTokenAndTheBody) {
    account_test::FakeService s;
    const std::string token = s.fake->issue_token();
    const Json report{{"entries", Json::array()}, {"os", ""}, {"settings", 0}, {"version", "0.2.4"}, {"webview", ""}};
    const auto r = account::service_call(s.service, "POST", "/api/sight/report", token, report);
    ASSERT_TRUE(std::holds_alternative<Json>(r));
    EXPECT_EQ(std::get<Json>(r), (Json{{"steps", 0}}));
    EXPECT_TRUE(s.fake->header_problems().empty());
    const auto reqs = s.fake->requests_to("/api/sight/report");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + token);
    // The body must be exactly the compact dump of the report, with no spaces or line breaks
    // added.
    EXPECT_EQ(reqs[0].body, core::dump_compact(report));
    const std::string device = core::device_id();
    // The header depends on the machine: without a usable machine id device_id() is empty, does
    // not fit, and the header must be absent rather than empty.
    EXPECT_EQ(reqs[0].has_header("X-Tovrik-Device"), core::device_header_fits(device));
    if (core::device_header_fits(device)) {
        EXPECT_EQ(reqs[0].header("X-Tovrik-Device"), device);
    }
}

// A CR LF inside the token would end the Authorization line and turn the rest into a header of its
// own. The call must fail with status 0 before anything is sent.
TEST(ServiceCall, TokenWithLineBreakNeverLeaves) {
    account_test::FakeService s;
    testing_support::LogTap tap;
    const auto r = account::service_call(s.service, "GET", "/api/account/me", "abc\r\nX-Evil: 1");
    ASSERT_TRUE(std::holds_alternative<ServiceError>(r));
    EXPECT_EQ(std::get<ServiceError>(r).status, 0);
    // Neither the error text nor the log record may quote the refused token, not even its first
    // part.
    EXPECT_EQ(std::get<ServiceError>(r).message.find("abc"), std::string::npos);
    EXPECT_TRUE(s.fake->requests().empty());
    // Counts the records of every step, so a second record of another kind would fail too.
    EXPECT_EQ(tap.records().size(), 1u);
    EXPECT_EQ(tap.records()[0].dump().find("abc"), std::string::npos);
}

// Nothing listens on the port, so the failure comes while connecting and is logged as "connect",
// distinct from the "network" of a connection dropped after it was made.
TEST(ServiceCall, UnreachableServiceIsAConnectFailure) {
    account::Service service{"https://127.0.0.1:" + std::to_string(fakes::closed_port()), std::chrono::seconds(5)};
    testing_support::LogTap tap;
    const auto r = account::service_call(service, "GET", "/api/account/me", "t");
    ASSERT_TRUE(std::holds_alternative<ServiceError>(r));
    EXPECT_EQ(std::get<ServiceError>(r).status, 0);
    // at(0) throws when no record was written, which fails the test instead of reading past the
    // end.
    EXPECT_EQ(tap.records("api:call").at(0)["error"], "connect");
}

// 16 bytes give 32 digits and 32 bytes give 64. Two random draws of 16 bytes are equal with a
// chance of 1 in 2^128, so a == b means the source repeats itself.
TEST(RandomHex, GivesTwoLowerCaseDigitsPerByte) {
    const std::string a = account::random_hex(16), b = account::random_hex(16);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(account::random_hex(32).size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
