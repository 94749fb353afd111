// Services that misbehave after a 200 reply's headers: a body that stalls, trickles a byte a
// second, never ends, nests too deep, is not UTF-8, or stops half-way. Each client kind ends
// within its time limit with its ordinary outcome, and other requests go on meanwhile.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "account/signin.h"
#include "analysis/riot/pipeline.h"
#include "analysis/valclient/content.h"
#include "tests/fakes/fake_https.h"
#include "tests/unit/analysis_io/io_test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

enum class Misdeed { Stall, Trickle, Endless, DeepNesting, NotUtf8, CutShort };

const char* name_of(Misdeed m) {
    switch (m) {
        case Misdeed::Stall: return "stall";
        case Misdeed::Trickle: return "trickle";
        case Misdeed::Endless: return "endless";
        case Misdeed::DeepNesting: return "deep nesting";
        case Misdeed::NotUtf8: return "not UTF-8";
        case Misdeed::CutShort: return "cut short";
    }
    return "?";
}

class HostileService {
public:
    HostileService() {
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/healthy") {
                res.set_content(R"({"data":[1]})", "application/json");
                return;
            }
            misbehave(res);
        };
        https_.server().Get(".*", handler);
        https_.server().Post(".*", handler);
        https_.start();
    }
    ~HostileService() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        https_.stop();
    }

    void set(Misdeed m) { misdeed_ = m; }
    int port() const { return https_.port(); }

private:
    // Waits up to `d`; false once the service stops.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(mu_);
        return !cv_.wait_for(lock, d, [this] { return stopping_; });
    }

    void misbehave(httplib::Response& res) {
        const std::string head = R"({"puuid":"P-1","token":"T-1","data":[)";
        switch (misdeed_.load()) {
            case Misdeed::Stall:
                res.set_content_provider(head.size() + 100, "application/json",
                                         [this, head](std::size_t, std::size_t, httplib::DataSink& sink) {
                                             sink.write(head.data(), head.size());
                                             while (sink.is_writable() && pause(200ms)) {}
                                             return false;
                                         });
                break;
            case Misdeed::Trickle:
                res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
                    return sink.write(" ", 1) && pause(1s);
                });
                break;
            case Misdeed::Endless:
                res.set_chunked_content_provider("application/json",
                                                 [this, head, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                                     static const std::string chunk = [] {
                                                         std::string c;
                                                         while (c.size() < (1u << 20)) c += "1,";
                                                         return c;
                                                     }();
                                                     if (sent == 0 && !sink.write(head.data(), head.size())) return false;
                                                     sent += chunk.size();
                                                     // 1 GiB at most, so a client that never stops reading ends the test.
                                                     return sent < (1ull << 30) && !stopping() && sink.write(chunk.data(), chunk.size());
                                                 });
                break;
            case Misdeed::DeepNesting:
                res.set_content(std::string(200000, '[') + std::string(200000, ']'), "application/json");
                break;
            case Misdeed::NotUtf8:
                res.set_content("{\"puuid\":\"P-\xff\",\"token\":\"T-\xc3\x28\",\"data\":[{\"uuid\":\"\xfe\",\"displayName\":\"x\"}]}",
                                "application/json");
                break;
            case Misdeed::CutShort:
                res.set_content_provider(head.size() + 5000, "application/json",
                                         [head](std::size_t, std::size_t, httplib::DataSink& sink) {
                                             sink.write(head.data(), head.size());
                                             return false;  // the connection closes mid-body
                                         });
                break;
        }
    }

    bool stopping() {
        std::lock_guard<std::mutex> lock(mu_);
        return stopping_;
    }

    fakes::FakeHttpsServer https_{iotest::pki()};
    std::atomic<Misdeed> misdeed_{Misdeed::Stall};
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
};

// A slow misdeed runs into the short limit; the others must end well before the long one.
std::chrono::milliseconds limit_for(Misdeed m) {
    return m == Misdeed::Stall || m == Misdeed::Trickle ? 1500ms : 30000ms;
}

const Misdeed kAll[] = {Misdeed::Stall,       Misdeed::Trickle, Misdeed::Endless,
                        Misdeed::DeepNesting, Misdeed::NotUtf8, Misdeed::CutShort};

// Runs `call` while a healthy request to the same service goes through meanwhile; returns how
// long `call` took.
template <class F>
Clock::duration timed_beside_healthy(HostileService& service, F&& call) {
    const auto start = Clock::now();
    auto hostile = std::async(std::launch::async, std::forward<F>(call));
    const auto list = analysis::fetch_content_list("https://localhost:" + std::to_string(service.port()) + "/healthy", 30s);
    EXPECT_EQ(list.size(), 1u) << "a healthy request waited behind the hostile one";
    hostile.get();
    return Clock::now() - start;
}

class HostileServices : public ::testing::Test {
protected:
    std::string base() const { return "https://localhost:" + std::to_string(service.port()); }
    HostileService service;
};

TEST_F(HostileServices, RiotWebApiLookupFailsWithItsOrdinaryMessage) {
    for (Misdeed m : kAll) {
        SCOPED_TRACE(name_of(m));
        service.set(m);
        analysis::WebApiSettings settings;
        settings.api.domain = "localhost:" + std::to_string(service.port());
        settings.api.timeout = limit_for(m);
        analysis::SourceOutcome outcome;
        const auto took = timed_beside_healthy(service, [&] {
            outcome = analysis::download_from_web_api("RGAPI-key", "Name#Tag", "eu", 1, {}, settings);
        });
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
        EXPECT_EQ(std::get<std::string>(outcome), "Riot API: Couldn't resolve your Riot ID.");
        EXPECT_LT(took, limit_for(m) + 10s);
    }
}

TEST_F(HostileServices, ContentListIsEmpty) {
    for (Misdeed m : kAll) {
        SCOPED_TRACE(name_of(m));
        service.set(m);
        std::vector<core::Json> list;
        const auto took = timed_beside_healthy(service, [&] {
            list = analysis::fetch_content_list(base() + "/v1/agents", limit_for(m));
        });
        EXPECT_TRUE(list.empty());
        EXPECT_LT(took, limit_for(m) + 10s);
    }
}

TEST_F(HostileServices, TovrikSignInExchangeFailsWithItsOrdinaryMessage) {
    for (Misdeed m : kAll) {
        SCOPED_TRACE(name_of(m));
        service.set(m);
        account::Service tovrik{base(), limit_for(m)};
        account::ExchangeOutcome outcome;
        account::ServiceResult profile;
        const auto took = timed_beside_healthy(service, [&] {
            outcome = account::exchange_code(tovrik, "code-1", "verifier-1");
            profile = account::fetch_profile(tovrik, "T-1");
        });
        EXPECT_EQ(outcome.kind, account::ExchangeOutcome::Kind::Failed);
        EXPECT_EQ(outcome.text, "Sign-in could not be completed.");
        // A 2xx reply whose body cannot be read counts as no body. A reply cut off by the limit
        // may also end before its status arrived: then it is the ordinary failure.
        if (m == Misdeed::Stall || m == Misdeed::Trickle) {
            if (std::holds_alternative<core::Json>(profile)) EXPECT_TRUE(std::get<core::Json>(profile).is_null());
        } else {
            ASSERT_TRUE(std::holds_alternative<core::Json>(profile));
            EXPECT_TRUE(std::get<core::Json>(profile).is_null());
        }
        EXPECT_LT(took, 2 * limit_for(m) + 10s);
    }
}

}  // namespace
