// Credentials in the Secret Service (gnome-keyring and friends) through libsecret. One schema with
// the attributes "service" and "user"; the programs never fall back to a plain file.
#include "platform/secrets.h"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <thread>

namespace platform {

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "net.tovrik.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// A call that gets no answer (no session bus, a locked keyring waiting on a prompt) is cancelled
// after this long, so start-up never stalls on the credential store.
constexpr auto kCallLimit = std::chrono::milliseconds(4000);
// After a failure to reach the service, further calls fail at once for a while.
constexpr auto kDownBackoff = std::chrono::seconds(30);

std::atomic<std::int64_t> down_until_ms{0};

std::int64_t mono_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool service_reachable() {
    if (mono_ms() < down_until_ms.load()) return false;
    // Without a session bus address libsecret would try to autolaunch one; treat that as no service.
    const char* addr = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!addr || !*addr) {
        down_until_ms.store(mono_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(kDownBackoff).count());
        return false;
    }
    return true;
}

void mark_down() {
    down_until_ms.store(mono_ms() + std::chrono::duration_cast<std::chrono::milliseconds>(kDownBackoff).count());
}

// Runs `call` with a cancellable that a watchdog cancels after kCallLimit.
template <class F>
auto with_limit(F call) {
    GCancellable* cancel = g_cancellable_new();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!cv.wait_for(lock, kCallLimit, [&] { return done; })) g_cancellable_cancel(cancel);
    });
    GError* err = nullptr;
    auto result = call(cancel, &err);
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_all();
    watchdog.join();
    const bool failed_to_reach = err && (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
                                         err->domain == G_DBUS_ERROR);
    if (failed_to_reach) mark_down();
    if (err) g_error_free(err);
    g_object_unref(cancel);
    return std::make_pair(result, failed_to_reach);
}

class LibsecretBackend : public SecretBackend {
public:
    std::optional<std::string> read(std::string_view service, std::string_view user) override {
        if (!service_reachable()) return std::nullopt;
        std::string svc(service), usr(user);
        auto [value, down] = with_limit([&](GCancellable* c, GError** e) {
            return secret_password_lookup_sync(schema(), c, e, "service", svc.c_str(), "user", usr.c_str(), nullptr);
        });
        if (!value) return std::nullopt;
        std::string out(value);
        secret_password_free(value);
        return out;
    }

    bool write(std::string_view service, std::string_view user, std::string_view secret) override {
        if (!service_reachable()) return false;
        std::string svc(service), usr(user), sec(secret);
        std::string label = usr + "." + svc;
        auto [ok, down] = with_limit([&](GCancellable* c, GError** e) {
            return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), sec.c_str(), c, e,
                                              "service", svc.c_str(), "user", usr.c_str(), nullptr);
        });
        volatile char* p = sec.data();
        for (std::size_t i = 0; i < sec.size(); ++i) p[i] = 0;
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
