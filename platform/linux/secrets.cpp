// Credentials in the Secret Service (gnome-keyring and friends) through libsecret. One schema with
// the attributes "service" and "user"; the programs never fall back to a plain file.
#include "platform/secrets.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"net.tovrik.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// A call that gets no answer (no session bus, a locked keyring waiting on a prompt) is cancelled
// after this long, so start-up never stalls on the credential store.
constexpr auto kCallLimit = std::chrono::milliseconds(4000);
// After a failure to reach the service, further calls fail at once for a while.
constexpr auto kDownBackoff = std::chrono::seconds(30);

std::atomic<std::int64_t> down_until_ms{0};

std::int64_t mono_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void mark_down() {
    down_until_ms.store(mono_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(kDownBackoff).count());
}

// Whether GDBus would find a session bus without launching one. Without an address it would fall
// back to $XDG_RUNTIME_DIR/bus and then to autolaunching a bus daemon; the last counts as none.
bool session_bus_known() {
    const char* addr = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (addr && *addr) return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    const std::string bus = std::string(runtime) + "/bus";
    return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

bool service_reachable() {
    if (mono_ms() < down_until_ms.load()) return false;
    if (!session_bus_known()) {
        mark_down();
        return false;
    }
    return true;
}

// Runs `call` with a cancellable that a watchdog cancels after kCallLimit.
template <class F>
auto with_limit(F call) {
    GCancellable* cancel = g_cancellable_new();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog;
    try {
        watchdog = std::thread([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, kCallLimit, [&] { return done; })) g_cancellable_cancel(cancel);
        });
    } catch (...) {
        // No thread to bound the call: give up rather than risk a stall (and never throw).
        g_object_unref(cancel);
        return std::make_pair(decltype(call(cancel, nullptr)){}, false);
    }
    GError* err = nullptr;
    auto result = call(cancel, &err);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    // No bus, no service on it, or no answer in time: later calls fail at once for a while.
    const bool failed_to_reach = err && (err->domain == G_IO_ERROR || err->domain == G_DBUS_ERROR);
    if (failed_to_reach) mark_down();
    if (err) g_error_free(err);
    g_object_unref(cancel);
    return std::make_pair(result, failed_to_reach);
}

// Secrets are stored as their exact bytes (UTF-8 text, content type text/plain), so a value is read
// back unchanged, zero characters included.
class LibsecretBackend : public SecretBackend {
public:
    std::optional<std::string> read(std::string_view service, std::string_view user) override {
        if (!service_reachable()) return std::nullopt;
        std::string svc(service), usr(user);
        auto [value, down] = with_limit([&](GCancellable* c, GError** e) {
            return secret_password_lookup_binary_sync(schema(), c, e, "service", svc.c_str(), "user", usr.c_str(),
                                                      nullptr);
        });
        if (!value) return std::nullopt;
        gsize len = 0;
        const gchar* data = secret_value_get(value, &len);
        std::string out(data ? data : "", data ? len : 0);
        secret_value_unref(value);  // libsecret wipes its copy
        return out;
    }

    bool write(std::string_view service, std::string_view user, std::string_view secret) override {
        if (!service_reachable()) return false;
        std::string svc(service), usr(user);
        const std::string label = usr + "." + svc;
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        auto [ok, down] = with_limit([&](GCancellable* c, GError** e) {
            return secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, c, e,
                                                     "service", svc.c_str(), "user", usr.c_str(), nullptr);
        });
        secret_value_unref(value);
        return ok != FALSE;
    }

    bool erase(std::string_view service, std::string_view user) override {
        if (!service_reachable()) return false;
        std::string svc(service), usr(user);
        auto [ok, down] = with_limit([&](GCancellable* c, GError** e) {
            return secret_password_clear_sync(schema(), c, e, "service", svc.c_str(), "user", usr.c_str(), nullptr);
        });
        return ok != FALSE;
    }
};

std::atomic<SecretBackend*> override_backend{nullptr};

}  // namespace

SecretBackend& system_secrets() {
    static LibsecretBackend backend;
    return backend;
}

void set_secret_backend(SecretBackend* backend) { override_backend.store(backend); }

SecretBackend& secret_backend() {
    SecretBackend* b = override_backend.load();
    return b ? *b : system_secrets();
}

}  // namespace platform
