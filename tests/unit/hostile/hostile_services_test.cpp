// Services that misbehave after a 200 reply's headers: a body that stalls, trickles a byte a
// second, never ends, nests too deep, is not UTF-8, or stops half-way. Each client kind ends
// within its time limit with its ordinary outcome, and other requests go on meanwhile.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "account/signin.h"
#include "analysis/riot/pipeline.h"
#include "analysis/valclient/client_source.h"
#include "analysis/valclient/content.h"
#include "analysis/valclient/live_match.h"
#include "analysis/valclient/live_status.h"
#include "app/updater/update_flow.h"
#include "core/app_paths.h"
#include "core/base64.h"
#include "tests/fakes/fake_https.h"
#include "tests/fakes/fake_riot_client.h"
#include "tests/unit/analysis_io/io_test_support.h"
#include "tests/unit/analysis_live/live_test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stall and Trickle keep the reply open without finishing it, so the client's own limit has to end
// them; the other four come to an end, or grow past a size limit, by themselves. A new value needs
// a case in name_of, misbehave and update_error and an entry in kAll, since the tests loop over
// kAll and would otherwise pass it by.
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

// Answers a request in one of three ways, tried in order: the fixed healthy body, a body
// registered with serve, or the current misdeed. The test thread changes the misdeed while server
// threads are answering, so the misdeed and the counter are atomic, and the map and the stop flag
// are guarded by mu_.
class HostileService {
public:
    HostileService() {
        const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            // Tested first, so neither a registered prefix nor the misdeed can touch it.
            // timed_beside_healthy relies on the single element in this array.
            if (req.path == "/healthy") {
                res.set_content(R"({"data":[1]})", "application/json");
                return;
            }
            if (auto body = served(req.path)) {
                res.set_content(*body, "application/json");
                return;
            }
            // Counted before the body begins, so a test can tell that a request has reached the
            // misdeed while that reply is still hanging. The update test waits for exactly this.
            ++misbehaved_;
            misbehave(res);
        };
        // A stalled reply may hold its thread until the service stops; several run at once.
        https_.server().new_task_queue = [] { return new httplib::ThreadPool(64); };
        https_.server().Get(".*", handler);
        https_.server().Post(".*", handler);
        https_.start();
    }
    ~HostileService() {
        {
            // The flag is set under the lock so that a thread in pause cannot test it, miss the
            // notification and then sleep its full time. It must be up before the server is
            // stopped, because a stalled reply leaves its loop only on this flag or when its
            // client has gone.
            std::lock_guard<std::mutex> lock(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        https_.stop();
    }

    // Read once at the start of a reply, so a change affects later requests and leaves a reply
    // already under way as it is.
    void set(Misdeed m) { misdeed_ = m; }
    // Paths beginning with `prefix` get this body as a healthy reply; an empty body ends that.
    void serve(const std::string& prefix, std::string body) {
        std::lock_guard<std::mutex> lock(mu_);
        if (body.empty()) served_.erase(prefix);
        else served_[prefix] = std::move(body);
    }
    int port() const { return https_.port(); }
    // Requests that were answered with the misdeed.
    int misbehaved() const { return misbehaved_; }

private:
    // Waits up to `d`; false once the service stops.
    bool pause(std::chrono::milliseconds d) {
        std::unique_lock<std::mutex> lock(mu_);
        // wait_for gives the predicate's value: true when the stop came, false when the time ran
        // out. Negated, true means that the whole pause passed and the caller may go on.
        return !cv_.wait_for(lock, d, [this] { return stopping_; });
    }

    void misbehave(httplib::Response& res) {
        // Leaves both the array and the object open, so a body that ends or hangs after these 37
        // bytes is not complete JSON, though it starts with members a client could be looking for.
        const std::string head = R"({"puuid":"P-1","token":"T-1","data":[)";
        switch (misdeed_.load()) {
            case Misdeed::Stall:
                // The announced length is 100 bytes more than is ever sent: the client is told
                // 137, gets 37 and goes on waiting for the rest.
                res.set_content_provider(head.size() + 100, "application/json",
                                         [this, head](std::size_t, std::size_t, httplib::DataSink& sink) {
                                             sink.write(head.data(), head.size());
                                             // The short pause lets the loop notice within about
                                             // 200 ms that the client has hung up, which frees
                                             // this server thread for later rounds. A stop of the
                                             // service wakes it at once.
                                             while (sink.is_writable() && pause(200ms)) {
                                             }
                                             return false;
                                         });
                break;
            case Misdeed::Trickle:
                // The library calls this again for as long as it returns true, giving one space
                // per second. Spaces are legal before a JSON value, and a timeout that restarts
                // with each byte received would not fire here; a limit on the whole transfer or on
                // its rate does.
                res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
                    return sink.write(" ", 1) && pause(1s);
                });
                break;
            case Misdeed::Endless:
                // The counter lives inside the lambda, which is why it is mutable: it carries over
                // from one call for a chunk to the next within the same reply, and a new reply
                // starts again from zero.
                res.set_chunked_content_provider("application/json", [this, head, sent = std::size_t{0}](
                                                                         std::size_t, httplib::DataSink& sink) mutable {
                    // Built once and shared by all replies: "1," repeated to exactly 1 MiB.
                    // Together with the head it stays a valid beginning of JSON however long it
                    // runs, so a parser finds no error to stop at and a limit on size or time has
                    // to act.
                    static const std::string chunk = [] {
                        std::string c;
                        while (c.size() < (1u << 20)) c += "1,";
                        return c;
                    }();
                    if (sent == 0 && !sink.write(head.data(), head.size())) return false;
                    // Added before the chunk is written, so the 1024th call reaches 1 GiB, sends
                    // nothing and ends the reply. At most 1023 chunks go out after the head.
                    sent += chunk.size();
                    // 1 GiB at most, so a client that never stops reading ends the test.
                    return sent < (1ull << 30) && !stopping() && sink.write(chunk.data(), chunk.size());
                });
                break;
            case Misdeed::DeepNesting:
                // Balanced and well formed, 400000 bytes in all, so the depth of 200000 arrays is
                // the only unusual thing about it. A parser that recurses without a depth limit
                // could run out of stack here.
                res.set_content(std::string(200000, '[') + std::string(200000, ']'), "application/json");
                break;
            case Misdeed::NotUtf8:
                // The JSON structure is complete and only the strings are bad: the bytes ff and fe
                // occur nowhere in UTF-8, and c3 opens a two-byte character that 28, a plain
                // parenthesis, cannot continue.
                res.set_content(
                    "{\"puuid\":\"P-\xff\",\"token\":\"T-\xc3\x28\",\"data\":[{\"uuid\":\"\xfe\",\"displayName\":\"x\"}]}",
                    "application/json");
                break;
            case Misdeed::CutShort:
                // Announces 5037 bytes and delivers 37, so the client can tell from the length
                // that the body is incomplete.
                res.set_content_provider(head.size() + 5000, "application/json",
                                         [head](std::size_t, std::size_t, httplib::DataSink& sink) {
                                             sink.write(head.data(), head.size());
                                             return false;  // the connection closes mid-body
                                         });
                break;
        }
    }

    // Takes mu_ itself, and the mutex is not recursive, so it must not be called with the lock
    // held, for example from the predicate in pause.
    bool stopping() {
        std::lock_guard<std::mutex> lock(mu_);
        return stopping_;
    }

    // Returns a copy, so the reply does not depend on the map once the lock is released. No match
    // gives nullopt, which sends the request on to the misdeed.
    std::optional<std::string> served(const std::string& path) {
        std::lock_guard<std::mutex> lock(mu_);
        // The map is sorted, so where two prefixes match, the one that sorts first wins and not
        // the longest: with "/a" and "/a/b" registered, "/a/b/c" gets the body of "/a".
        for (const auto& [prefix, body] : served_)
            if (path.rfind(prefix, 0) == 0) return body;
        return std::nullopt;
    }

    // Declared first and therefore destroyed last, after the mutex and the map that its handlers
    // use. That is why the destructor stops the server itself and does not leave it to this
    // member.
    fakes::FakeHttpsServer https_{iotest::pki()};
    std::atomic<Misdeed> misdeed_{Misdeed::Stall};
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::map<std::string, std::string> served_;
    std::atomic<int> misbehaved_{0};
};

bool slow(Misdeed m) { return m == Misdeed::Stall || m == Misdeed::Trickle; }

// A slow misdeed never ends, so the short limit cuts it; it is still long enough for a healthy
// exchange of a loaded machine to reach the misdeed first. The others must end well before the
// long one.
std::chrono::milliseconds limit_for(Misdeed m) { return slow(m) ? 10000ms : 30000ms; }

const Misdeed kAll[] = {Misdeed::Stall,       Misdeed::Trickle, Misdeed::Endless,
                        Misdeed::DeepNesting, Misdeed::NotUtf8, Misdeed::CutShort};

// Runs `call` while a healthy request to the same service goes through meanwhile; returns how
// long `call` took.
template <class F>
Clock::duration timed_beside_healthy(HostileService& service, F&& call) {
    const auto start = Clock::now();
    // Started on its own thread, so that the healthy request below overlaps with it. The callable
    // may capture the caller's locals by reference, because this function does not return before
    // it has ended.
    auto hostile = std::async(std::launch::async, std::forward<F>(call));
    const auto list =
        analysis::fetch_content_list("https://localhost:" + std::to_string(service.port()) + "/healthy", 30s);
    EXPECT_EQ(list.size(), 1u) << "a healthy request waited behind the hostile one";
    // Waits for the call and rethrows an exception from it. After this the caller may read what
    // the call wrote without a lock.
    hostile.get();
    // Covers both requests, so it is the time of whichever ended later.
    return Clock::now() - start;
}

// Each test gets a new fixture and so a new service, with no registered bodies, a zero counter and
// a new port.
class HostileServices : public ::testing::Test {
protected:
    std::string base() const { return "https://localhost:" + std::to_string(service.port()); }

    // Every game-service host and the content API on the hostile service.
    analysis::GameServiceSettings hostile_game_services(Misdeed m) const {
        // All hosts share one server, so only the path tells their requests apart. The local limit
        // stays at 30 s for every misdeed, because the local interface is healthy unless a test
        // points it here too.
        analysis::GameServiceSettings settings;
        settings.origins.game_loop.fill(base());
        settings.origins.player_data_template = base();
        settings.content_base = base();
        settings.timeout = limit_for(m);
        settings.local_timeout = 30s;
        return settings;
    }

    HostileService service;
};

// The match cache of this process, fixed once like the program's.
void use_match_dir() {
    // The initialiser of a local static runs once per process, so further calls leave the
    // directory as it was first set.
    static const bool set = [] {
        core::match_dir.set(iotest::temp_dir("hostile-matches"));
        return true;
    }();
    (void)set;
}

// Waits in real time, generously, until `ready`.
template <class F>
bool eventually(F ready) {
    // The condition is tested before the deadline, so one that already holds returns without
    // sleeping. False means that a full minute went by.
    const auto deadline = Clock::now() + 60s;
    while (!ready()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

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
        // ASSERT and not EXPECT, because the std::get below throws if the outcome holds anything
        // other than a message.
        ASSERT_TRUE(std::holds_alternative<std::string>(outcome));
        EXPECT_EQ(std::get<std::string>(outcome), "Riot API: Couldn't resolve your Riot ID.");
        // Leaves room for one request that runs to its limit, not two: a stall has to end within
        // 20 s, and a second one of 10 s would go past that.
        EXPECT_LT(took, limit_for(m) + 10s);
    }
}

TEST_F(HostileServices, ContentListIsEmpty) {
    for (Misdeed m : kAll) {
        SCOPED_TRACE(name_of(m));
        service.set(m);
        std::vector<core::Json> list;
        const auto took = timed_beside_healthy(
            service, [&] { list = analysis::fetch_content_list(base() + "/v1/agents", limit_for(m)); });
        // The body that is not UTF-8 does have an entry in its data array, yet the list must be
        // empty: a reply that cannot be parsed is dropped whole, and no part of it is rescued.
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
        // Two requests, one after the other, so the bound below allows two limits: 30 s for a
        // stall or a trickle, 70 s for the rest.
        const auto took = timed_beside_healthy(service, [&] {
            outcome = account::exchange_code(tovrik, "code-1", "verifier-1");
            profile = account::fetch_profile(tovrik, "T-1");
        });
        EXPECT_EQ(outcome.kind, account::ExchangeOutcome::Kind::Failed);
        EXPECT_EQ(outcome.text, "Sign-in could not be completed.");
        // A 2xx reply whose body cannot be read counts as no body. A reply cut off by the limit
        // may also end before its status arrived: then it is the ordinary failure.
        if (m == Misdeed::Stall || m == Misdeed::Trickle) {
            if (std::holds_alternative<core::Json>(profile)) {
                EXPECT_TRUE(std::get<core::Json>(profile).is_null());
            }
        } else {
            ASSERT_TRUE(std::holds_alternative<core::Json>(profile));
            EXPECT_TRUE(std::get<core::Json>(profile).is_null());
        }
        EXPECT_LT(took, 2 * limit_for(m) + 10s);
    }
}

TEST_F(HostileServices, RiotClientLocalInterfaceGivesItsOrdinaryNothing) {
    livetest::ScopedDataHome home("hostile-riot-client");
    const auto lockfile = home.dir() / "Riot Games" / "Riot Client" / "Config" / "lockfile";
    std::filesystem::create_directories(lockfile.parent_path());
    // The port is the third of the five fields between colons. It points the clients of the local
    // interface at the hostile service.
    iotest::write_text(lockfile, "Riot Client:1:" + std::to_string(service.port()) + ":secret:https");
    for (Misdeed m : kAll) {
        SCOPED_TRACE(name_of(m));
        service.set(m);
        analysis::GameServiceSettings settings = hostile_game_services(m);
        // Replaces the fixed 30 s from hostile_game_services, since here the local requests are
        // the ones that misbehave.
        settings.local_timeout = limit_for(m);
        analysis::SourceOutcome source;
        core::Json presence, roster;
        // The three clients run at once, each on its own thread, so the bound has room for one
        // limit and not for three in a row. Each result is stored only after its get, on a single
        // thread.
        const auto took = timed_beside_healthy(service, [&] {
            auto a = std::async(std::launch::async, [&] { return analysis::download_from_client("eu", 10, settings); });
            auto b = std::async(std::launch::async, [] { return analysis::read_presence(); });
            auto c = std::async(std::launch::async, [&] { return analysis::fetch_live_match("eu", {}, settings); });
            source = a.get();
            presence = b.get();
            roster = c.get();
        });
        ASSERT_TRUE(std::holds_alternative<std::string>(source));
        EXPECT_EQ(std::get<std::string>(source), analysis::kNoSessionNote);
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(presence, (core::Json{{"running", false}}));
        EXPECT_TRUE(roster.is_null());
        // The presence read has the program's own limit, two requests of 2.5 s.
        EXPECT_LT(took, limit_for(m) + 10s);
    }
}

TEST_F(HostileServices, GameServicesGiveTheLiveClientNoteAndNoRoster) {
    use_match_dir();
    livetest::ScopedDataHome home("hostile-game-services");
    // The local side is healthy here, so the analysis gets past it and fails at the game services.
    fakes::FakeRiotClient client(home.dir());
    client.start();
    analysis::AnalysisRequest request;
    request.region = "eu";
    request.count = 0;
    request.live_enabled = true;
    const std::string history = R"({"History":[{"MatchID":"9c1e2d3c-0000-4000-8000-000000000001"}]})";
    for (const bool details : {false, true}) {
        // The client version and the history misbehave; or a healthy history names a match whose
        // details misbehave.
        service.serve("/match-history/", details ? history : "");
        for (Misdeed m : kAll) {
            SCOPED_TRACE(std::string(details ? "details, " : "history, ") + name_of(m));
            service.set(m);
            const analysis::GameServiceSettings settings = hostile_game_services(m);
            analysis::AnalysisOutcome outcome;
            core::Json roster;
            const auto took = timed_beside_healthy(service, [&] {
                auto a = std::async(std::launch::async, [&] { return analysis::run_analysis(request, {}, settings); });
                auto b = std::async(std::launch::async, [&] { return analysis::fetch_live_match("eu", {}, settings); });
                outcome = a.get();
                roster = b.get();
            });
            if (details) {
                // A match whose details fail is passed over, as any failed download.
                ASSERT_TRUE(outcome.report) << outcome.failure;
                EXPECT_EQ((*outcome.report)["dataSource"], "live");
                // The history names one match in every round. Zero shows that a match whose
                // details could not be read is not counted as new.
                EXPECT_EQ((*outcome.report)["newMatches"], 0);
            } else {
                EXPECT_FALSE(outcome.report);
                EXPECT_EQ(outcome.failure.rfind("Live client: ", 0), 0u) << outcome.failure;
                // The reason after the prefix differs between misdeeds, so the test only requires
                // that there is one.
                EXPECT_GT(outcome.failure.size(), std::string("Live client: ").size());
            }
            EXPECT_TRUE(roster.is_null());
            // The version, then the history or the details, one after the other.
            EXPECT_LT(took, 2 * limit_for(m) + 10s);
        }
    }
    service.serve("/match-history/", "");
    client.stop();
}

// A public key setting the flow accepts; nothing the hostile host sends is signed with it.
std::string update_key_setting() {
    // 42 bytes: the two letters, 8 bytes of key id and 32 bytes of key. They are encoded once as
    // the second line of the key text, and then that whole text is encoded again.
    const std::string raw = "Ed" + std::string(8, 'k') + std::string(32, 'p');
    return core::base64_encode("untrusted comment: hostile test key\n" + core::base64_encode(raw) + "\n");
}

// What the flow reports when the manifest (or the download) misbehaves this way.
std::string update_error(Misdeed m, bool download, std::chrono::milliseconds limit) {
    const std::string transfer = download ? "the download failed: " : "the update manifest could not be fetched: ";
    switch (m) {
        case Misdeed::Stall:
        case Misdeed::Trickle:
            // The stall rule counts the bytes that arrive within the limit. A trickle brings about
            // 10 in 10 s, far below 16384, so it ends with the same text as a stall.
            return transfer + "fewer than 16384 bytes arrived in " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
        case Misdeed::Endless:
            // 16777216 for the download, which must match max_bytes in the test's configuration,
            // and 1048576 for the manifest, which the test does not configure.
            return transfer + "the reply body is larger than " + std::to_string(download ? 1u << 24 : 1u << 20) +
                   " bytes";
        case Misdeed::DeepNesting:
        case Misdeed::NotUtf8:
            // As a download these bodies are just bytes and arrive whole, so the flow gets as far
            // as the manifest's signature, and "sig" is not one. As a manifest they already fail
            // to parse.
            return download ? "the signature is not a signature file" : "the update manifest is not valid JSON";
        case Misdeed::CutShort: return transfer;
    }
    return "?";
}

TEST_F(HostileServices, UpdateCheckEndsInAnErrorAndASecondCheckJoinsIt) {
    const auto work = iotest::temp_dir("hostile-update");
    // Newer than the 0.2.4 the configuration claims, so the flow goes on to the download. That
    // path is not registered with serve and gets the misdeed.
    const std::string manifest = core::Json{
        {"version", "0.2.5"},
        {"url", base() + "/download/setup"},
        {"signature", "sig"},
        {"notes", ""}}.dump();
    for (const bool download : {false, true}) {
        service.serve("/valorant/latest.json", download ? manifest : "");
        for (Misdeed m : kAll) {
            SCOPED_TRACE(std::string(download ? "download, " : "manifest, ") + name_of(m));
            service.set(m);
            app::UpdateConfig config;
            config.manifest_url = base() + "/valorant/latest.json";
            config.pubkey = update_key_setting();
            config.current_version = "0.2.4";
            config.work_dir = work;
            config.max_bytes = 1u << 24;
            config.stall_timeout = limit_for(m);
            std::mutex mu;
            std::vector<core::Json> first_events, second_events;
            // The hooks keep references to mu and to the event list, so both must outlive the
            // flows. The flows call emit on their own threads, hence the lock.
            const auto hooks_into = [&](std::vector<core::Json>& events) {
                app::UpdateHooks hooks;
                hooks.emit = [&mu, &events](const core::Json& status) {
                    std::lock_guard<std::mutex> lock(mu);
                    events.push_back(status);
                };
                hooks.start_installer = [](const std::filesystem::path&, const std::vector<std::string>&) {
                    return false;
                };
                hooks.end_process = [] {};
                return hooks;
            };
            const app::UpdateHooks first_hooks = hooks_into(first_events), second_hooks = hooks_into(second_events);
            bool joined = false;
            // The counter runs on across rounds, so only a rise above this value shows that this
            // round's request has arrived.
            const int before = service.misbehaved();
            const auto took = timed_beside_healthy(service, [&] {
                auto first = std::async(std::launch::async, [&] { app::run_update_flow_with(config, first_hooks); });
                // The second check starts only when the first is in its misdeed or already over;
                // otherwise the second could take the slot first. A failed ASSERT leaves just this
                // lambda, and the future's destructor still waits for the flow.
                ASSERT_TRUE(eventually(
                    [&] { return service.misbehaved() > before || first.wait_for(0s) == std::future_status::ready; }));
                auto second = std::async(std::launch::async, [&] { app::run_update_flow_with(config, second_hooks); });
                ASSERT_TRUE(eventually([&] {
                    // Latched, because the number of joiners can fall back to zero between two
                    // polls. With a quick misdeed the first flow may be over before the second
                    // arrives; then the second runs on its own and the wait ends when it is ready.
                    joined = joined || app::update_flow_joiners() == 1;
                    return joined || second.wait_for(0s) == std::future_status::ready;
                }));
                first.get();
                second.get();
            });
            std::lock_guard<std::mutex> lock(mu);
            ASSERT_FALSE(first_events.empty());
            EXPECT_EQ(first_events.back()["state"], "error");
            const std::string error = first_events.back().value("error", "");
            EXPECT_EQ(error.rfind(update_error(m, download, limit_for(m)), 0), 0u) << error;
            // A flow that never ends holds the one-at-a-time slot: the second check waits for it.
            if (slow(m)) {
                EXPECT_TRUE(joined);
            }
            if (joined) {
                // A check that joined reports nothing through its own hooks. One that came too
                // late to join runs a flow of its own and may emit events, so its list is not
                // tested.
                EXPECT_TRUE(second_events.empty());
            }
            EXPECT_LT(took, limit_for(m) + 10s);
            std::error_code ec;
            // This overload returns false on an error, so a work directory that cannot be read
            // fails the check as well.
            EXPECT_TRUE(std::filesystem::is_empty(work, ec)) << "a failed flow leaves nothing";
        }
    }
    service.serve("/valorant/latest.json", "");
}

}  // namespace
