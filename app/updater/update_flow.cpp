/*
 * Carries out an update attempt from the manifest request to the start of the installer, reporting
 * its progress as events. run_update_flow_with lets one flow run at a time and makes other callers
 * wait for it. Within a flow, run_flow_once checks the settings and the manifest, and
 * download_and_install fetches into a private folder, verifies the file and its signed version,
 * then starts the setup program. The settings are globals under config_mutex and are copied for
 * each flow, so configure_updater has to run before the first one. Events, process start and
 * process end go through UpdateHooks, so a caller can replace them.
 */
#include "app/updater/update_flow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/startup.h"
#include "app/updater/installer.h"
#include "app/updater/manifest.h"
#include "app/updater/signature.h"
#include "core/app_paths.h"
#include "core/clock.h"
#include "core/event_log.h"
#include "core/http_client.h"
#include "core/json_util.h"
#include "core/run_state.h"
#include "core/runtime.h"
#include "platform/process.h"

#ifndef TSD_UPDATE_MAX_BYTES
// 512 MiB, or 536870912 bytes, unless the build defines another value. It caps the download, the
// in-memory read for legacy signatures and the search for the setup program.
#define TSD_UPDATE_MAX_BYTES (512ull << 20)
#endif

namespace app {

using core::log_step;

namespace {

constexpr int kMaxRedirects = 5;
constexpr std::size_t kManifestMaxBytes = 1u << 20;

// Guards the three variables below. Readers copy what they need and release it, so it is not held
// during network or file work.
std::mutex config_mutex;
UpdateConfig configured;
std::optional<std::string> test_pubkey;
// When run_app configured the updater, right at the program's start.
std::filesystem::file_time_type configured_at{};

// Both requests share the redirect and stall limits; only the body cap differs, 1 MiB for the
// manifest and config.max_bytes for the installer.
core::HttpClient updater_client(const UpdateConfig& config, std::size_t max_body) {
    core::HttpClientConfig c = core::with_app_user_agent({});
    c.max_redirects = kMaxRedirects;
    c.stall_timeout = config.stall_timeout;
    c.stall_min_bytes = config.stall_min_bytes;
    c.max_body_bytes = max_body;
    return core::HttpClient(c);
}

bool success_status(int status) { return status >= 200 && status < 300; }

// Why a reply is no use: the status the server answered with, or the transfer's failure (a
// redirect that could not be followed counts as the latter). Empty for a whole good reply.
std::string reply_failure(const core::HttpResult& r, const std::string& status_prefix,
                          const std::string& transfer_prefix) {
    const int status = r.response.status;
    const bool redirect_failed = status >= 300 && status < 400 && r.failure;
    // While r.ok() holds, a reply such as 404 is named by its status before completeness is looked
    // at. This matters because download itself stops the transfer on such a reply, which must not
    // hide the status.
    if (r.ok() && !success_status(status) && !redirect_failed) return status_prefix + r.response.status_text();
    if (!r.complete()) return transfer_prefix + r.error().message;
    if (!success_status(status)) return status_prefix + r.response.status_text();
    return "";
}

std::optional<std::uint64_t> content_length(const core::HttpResponse& head) {
    const auto text = head.header("Content-Length");
    // 19 digits stay below 10^19, which fits an unsigned 64-bit value, so the loop needs no
    // overflow test. Without a usable length the caller passes on 0, meaning an unknown total.
    if (!text || text->empty() || text->size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : *text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
}

// After a failed step the phase goes back to the one the page has reached.
void restore_phase() {
    // The lock covers both the read of page_ready and the write, so the written phase agrees with
    // the flag for other code that takes the same lock.
    std::lock_guard<std::mutex> lock(core::watchdog().lock);
    core::write_run_state(core::watchdog().page_ready ? "ready" : "starting");
}

// Both members are empty when the running version is current. `update` is empty after a failure
// too, so `error` has to be looked at first.
struct Checked {
    std::optional<UpdateManifest> update;  // empty: no newer version
    std::string error;
};

Checked check_manifest(const UpdateConfig& config) {
    const core::HttpResult r = updater_client(config, kManifestMaxBytes).get(config.manifest_url);
    if (auto failure =
            reply_failure(r, "Manifest request failed with status: ", "the update manifest could not be fetched: ");
        !failure.empty())
        return {std::nullopt, failure};
    ManifestParse parsed = parse_manifest(r.response.body);
    if (!parsed.manifest) return {std::nullopt, parsed.error};
    // Three answers: no value is an unreadable version, false means nothing to do, true is an
    // offer. It rests on the unsigned manifest and only decides whether to download;
    // signed_version_error repeats the test on the signed version before an installer is started.
    const auto newer = is_newer_version(parsed.manifest->version, config.current_version);
    if (!newer) return {std::nullopt, "the update manifest's version cannot be read"};
    if (!*newer) return {};
    return {std::move(parsed.manifest), ""};
}

struct DownloadCallbacks {
    std::function<void(std::size_t piece, std::uint64_t total)> on_piece;
    std::function<void()> on_complete;
};

// Streams the installer into `target`; empty when it arrived whole, else why not.
std::string download(const UpdateConfig& config, const std::string& url, const std::filesystem::path& target,
                     const DownloadCallbacks& cb) {
    const int fd = create_private_file(target);
    if (fd < 0) return "the update file cannot be created";
    bool write_failed = false;
    core::HttpRequest request;
    request.url = url;
    const core::HttpResult r = updater_client(config, config.max_bytes)
                                   .stream(request, [&](std::string_view piece, const core::HttpResponse& head) {
                                       if (!success_status(head.status)) return false;  // keep no error page
                                       const char* p = piece.data();
                                       std::size_t left = piece.size();
                                       while (left > 0) {
                                           // A write may take only part of a piece, so `p` and
                                           // `left` advance by what was stored until nothing is
                                           // left. An interrupted call is simply repeated.
                                           const ssize_t n = ::write(fd, p, left);
                                           if (n < 0 && errno == EINTR) continue;
                                           if (n <= 0) {
                                               write_failed = true;
                                               return false;
                                           }
                                           p += n;
                                           left -= static_cast<std::size_t>(n);
                                       }
                                       // Progress is reported only after the whole piece has been
                                       // written.
                                       cb.on_piece(piece.size(), content_length(head).value_or(0));
                                       return true;
                                   });
    // Closing comes before success is judged, since a write error may surface only here. The write
    // failure is also tested before the reply, because stopping the callback ends the transfer and
    // would otherwise be reported as a network failure.
    const bool closed = ::close(fd) == 0;
    if (write_failed || !closed) return "the update file cannot be written";
    if (auto failure = reply_failure(r, "Download request failed with status: ", "the download failed: ");
        !failure.empty())
        return failure;
    cb.on_complete();
    return "";
}

// Step 6: download, verify, start. Returns only on failure, or when end_process returns (tests).
std::string download_and_install(const UpdateConfig& config, const UpdateHooks& hooks, const UpdateManifest& update,
                                 const DownloadCallbacks& cb) {
    // An unusable key ends the step before a folder is made or a byte is fetched.
    const auto key = parse_public_key_setting(config.pubkey);
    if (!key.key) return key.error;
    const auto folder = make_private_folder(config.work_dir);
    if (!folder) return "a private folder for the update cannot be made";
    // Failures from here on go through this helper, which removes the folder with whatever was
    // downloaded. The removal's own error is dropped so that the original reason is returned. On
    // success the folder stays, because the installer is started from it.
    auto fail = [&](std::string error) {
        std::error_code ec;
        std::filesystem::remove_all(*folder, ec);
        return error;
    };
    const auto file = *folder / "download";
    if (auto error = download(config, update.url, file, cb); !error.empty()) return fail(error);
    // Must come before the comment is used or the file is searched for a setup program. Success
    // also shows that the signature text parses, which the unchecked dereference below depends on.
    if (auto error = verify_file_signature(file, update.signature, *key.key, config.max_bytes); !error.empty())
        return fail(error);
    // Only now is the trusted comment known to be ours.
    const std::string comment = parse_signature_file(update.signature).signature->trusted_comment;
    if (auto error = signed_version_error(comment, update.version, config.current_version); !error.empty())
        return fail(error);
    const SetupProgram setup = find_setup_program(file, *folder, config.max_bytes);
    if (!setup.path) return fail(setup.error);
    // Execute permission is given to the owner alone, and only after the signature and version
    // checks have passed.
    if (::chmod(setup.path->c_str(), 0700) != 0) return fail("the installer cannot be made executable");
    if (!hooks.start_installer(*setup.path, setup_program_args(config.own_args)))
        return fail("the installer could not be started");
    hooks.end_process();
    return "";
}

// Emits "checking" first, then "error", "idle" or "available". After "available" come the
// "downloading" events, if the size is known, and finally "error" or "ready"; "ready" is reached
// only when end_process returns.
void run_flow_once(const UpdateConfig& config, const UpdateHooks& hooks) {
    hooks.emit({{"state", "checking"}});
    auto check_failed = [&](const std::string& error) {
        log_step("update:check", {{"error", error}, {"state", "error"}});
        hooks.emit({{"error", error}, {"state", "error"}});
    };
    std::string setup_error;
    if (config.manifest_url.empty()) setup_error = "no update endpoint is configured";
    else if (auto key = parse_public_key_setting(config.pubkey); !key.key) setup_error = key.error;
    else if (config.work_dir.empty()) setup_error = "no folder for updates is known";
    // Settings are checked before any request, so a missing work folder shows up now and not after
    // a newer version has been announced.
    if (!setup_error.empty()) return check_failed(setup_error);

    const Checked checked = check_manifest(config);
    if (!checked.error.empty()) return check_failed(checked.error);
    if (!checked.update) {
        log_step("update:check", {{"state", "current"}});
        hooks.emit({{"state", "idle"}});
        return;
    }
    const UpdateManifest& update = *checked.update;
    log_step("update:check", {{"state", "available"}, {"version", update.version}});
    hooks.emit({{"state", "available"}, {"version", update.version}});

    std::atomic<std::uint64_t> downloaded{0};
    DownloadCallbacks cb;
    cb.on_piece = [&](std::size_t n, std::uint64_t total) {
        // fetch_add returns the old value, so `n` is added again to get the bytes stored so far.
        // After 1 MiB of 3 MiB the progress is 33; with an unknown total no progress event is
        // sent.
        const std::uint64_t now = downloaded.fetch_add(n) + n;
        if (total == 0) return;
        const double progress = core::round_half_away(static_cast<double>(now) / static_cast<double>(total) * 100.0);
        hooks.emit({{"progress", static_cast<std::int64_t>(progress)}, {"state", "downloading"}});
    };
    cb.on_complete = [&] {
        log_step("update:install", {{"version", update.version}});
        // Set once the file has arrived, before it is verified, so a failed verification also has
        // to undo this phase.
        core::set_run_phase("updating");
    };
    const std::string error = download_and_install(config, hooks, update, cb);
    if (!error.empty()) {
        log_step("update:error", {{"error", error}});
        // The phase is put back before the event goes out, so whoever reacts to the error no
        // longer finds "updating".
        restore_phase();
        hooks.emit({{"error", error}, {"state", "error"}});
        return;
    }
    hooks.emit({{"state", "ready"}});
}

// `mu` guards the other members. `finished` counts ended flows, whether they succeeded or not;
// joiners get no result and start no flow of their own.
struct SingleFlight {
    std::mutex mu;
    std::condition_variable cv;
    bool running = false;
    int joiners = 0;
    std::uint64_t finished = 0;
};
SingleFlight& single_flight() {
    static SingleFlight s;
    return s;
}

}  // namespace

void run_update_flow_with(const UpdateConfig& config, const UpdateHooks& hooks) {
    SingleFlight& s = single_flight();
    {
        std::unique_lock<std::mutex> lock(s.mu);
        if (s.running) {
            const std::uint64_t seen = s.finished;
            ++s.joiners;
            // Waits for the counter rather than for `running` to turn false: a new flow may begin
            // before this thread wakes, and it would then wait for that one as well.
            s.cv.wait(lock, [&] { return s.finished != seen; });
            --s.joiners;
            return;
        }
        s.running = true;
    }
    // Ends the flow from a destructor, so the joiners are released even when run_flow_once throws.
    // The inner scope drops the lock before notifying, so woken threads need not wait for it.
    struct Done {
        SingleFlight& s;
        ~Done() {
            {
                std::lock_guard<std::mutex> lock(s.mu);
                s.running = false;
                ++s.finished;
            }
            s.cv.notify_all();
        }
    } done{s};
    run_flow_once(config, hooks);
}

int update_flow_joiners() {
    // A joiner raises the count and enters its wait under one hold of this lock, so a count read
    // here covers callers that have already noted which flow they wait for.
    std::lock_guard<std::mutex> lock(single_flight().mu);
    return single_flight().joiners;
}

void emit_updater_status(const platform::AppHandle& app, const Json& status) {
    if (app.valid()) app.emit(kEventUpdaterStatus, status);
}

void run_update_flow(const platform::AppHandle& app) {
    UpdateHooks hooks;
    hooks.emit = [app](const Json& status) { emit_updater_status(app, status); };
    hooks.start_installer = [](const std::filesystem::path& exe, const std::vector<std::string>& args) {
        return platform::spawn_detached(exe, args);
    };
    hooks.end_process = [app] {
        // Without a valid handle the process is ended directly below. _Exit runs no destructors or
        // exit handlers and need not flush streams, hence the explicit flushes.
        if (app.valid()) app.end_now(0);
        // Our own output only: every stream would include standard input's lock.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    };
    run_update_flow_with(updater_config(), hooks);
}

void startup_update_check(const platform::AppHandle& app) {
    try {
        // get() holds this call until the six seconds are over, so the flow does not begin while
        // the program is still starting up.
        core::runtime().blocking([] { core::sleep_for(std::chrono::seconds(6)); }).get();
    } catch (...) {
        // The flow runs even when the wait itself failed.
    }
    run_update_flow(app);
}

void start_update_check() {
    const platform::AppHandle* kept = app_handle();
    // The task outlives this call, so it takes a copy of the handle. Without one it gets a default
    // handle, and the hooks test valid() before using it.
    platform::AppHandle app = kept ? *kept : platform::AppHandle();
    core::runtime().spawn([app] {
        std::filesystem::path work_dir;
        std::filesystem::file_time_type started;
        {
            std::lock_guard<std::mutex> lock(config_mutex);
            work_dir = configured.work_dir;
            started = configured_at;
        }
        // A started installer ends this program and leaves its folder (up to the size cap) behind.
        if (!work_dir.empty()) remove_finished_updates(work_dir, started);
        startup_update_check(app);
    });
}

void configure_updater(const std::string& manifest_url, const std::string& pubkey,
                       const std::filesystem::path& work_dir) {
    std::lock_guard<std::mutex> lock(config_mutex);
    configured.manifest_url = manifest_url;
    // A test key wins over the given one, but only if it was set before this call; setting it
    // later changes nothing until the updater is configured again.
    configured.pubkey = test_pubkey ? *test_pubkey : pubkey;
    configured.work_dir = work_dir;
    // Uses the file clock, so the value can be compared directly with file modification times.
    configured_at = std::filesystem::file_time_type::clock::now();
}

void set_update_test_pubkey(std::string pubkey) {
    std::lock_guard<std::mutex> lock(config_mutex);
    test_pubkey = std::move(pubkey);
}

UpdateConfig updater_config() {
    std::lock_guard<std::mutex> lock(config_mutex);
    // Version, size cap and arguments are filled in on this copy, so `configured` alone is not a
    // complete configuration.
    UpdateConfig c = configured;
    c.current_version = core::kVersion;
    c.max_bytes = TSD_UPDATE_MAX_BYTES;
    c.own_args = platform::own_arguments();
    return c;
}

Json cmd_updater_get_status(CommandContext&, const std::vector<Json>&) {
    // Constant: a flow in progress reaches the pages only through its events.
    return {{"appVersion", core::kVersion},
            {"error", nullptr},
            {"progress", nullptr},
            {"state", "idle"},
            {"version", nullptr}};
}

Json cmd_updater_check(CommandContext& ctx, const std::vector<Json>&) {
    // Returns only when a flow has ended, either its own or the one it joined. The null result
    // says nothing about the outcome, which is reported through events.
    run_update_flow(ctx.app);
    return nullptr;
}

Json cmd_updater_install(CommandContext& ctx, const std::vector<Json>&) {
    // Written before the restart, since no statement follows that call. The installer is not
    // started here but in download_and_install.
    core::set_run_phase("exiting");
    ctx.app.restart();
}

}  // namespace app
