/*
 * Keeps one process-wide OpenSSL trust store and hands out counted references to it. Each call
 * first turns the source files into a key of names, sizes and change times, and the store is
 * rebuilt only when that key differs from the one it was built from. One mutex guards the store
 * and its key and is held during a rebuild, so concurrent callers wait instead of parsing the
 * bundle twice. A failed build returns null and leaves the previous store in place.
 */
#include "core/http_trust.h"

#include <filesystem>
#include <mutex>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace core {

namespace {

// What a store was built from: each file with its size and change time.
std::string trust_key(const TrustDefaults& defaults, const std::string& extra_ca_file) {
    std::string key = defaults.ca_path;
    for (const std::string* file : {&defaults.ca_file, &extra_ca_file}) {
        // Added for an empty name too, so the same file given as ca_file or as extra_ca_file
        // yields different keys.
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

TrustStorePtr build_trust_store(const TrustDefaults& defaults, const std::string& extra_ca_file) {
    TrustStorePtr store(X509_STORE_new());
    if (!store) return nullptr;
    if (!defaults.ca_file.empty() && X509_STORE_load_file(store.get(), defaults.ca_file.c_str()) != 1) return nullptr;
    if (!defaults.ca_path.empty() && X509_STORE_load_path(store.get(), defaults.ca_path.c_str()) != 1) return nullptr;
    if (!extra_ca_file.empty() && !add_pem_certificates(store.get(), extra_ca_file)) return nullptr;
    // The flags libcurl sets on the stores it builds.
    X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    ERR_clear_error();
    return store;
}

}  // namespace

void TrustStoreFree::operator()(X509_STORE* store) const { X509_STORE_free(store); }

bool add_pem_certificates(X509_STORE* store, const std::string& file) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "r"), BIO_free);
    if (!bio) return false;
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);  // a duplicate is harmless
        X509_free(cert);
        ++added;
    }
    // The read that ends the loop, even at the end of the file, leaves an error in OpenSSL's
    // per-thread queue, where a later TLS call could mistake it for its own.
    ERR_clear_error();
    return added > 0;
}

TrustStorePtr shared_trust_store(const TrustDefaults& defaults, const std::string& extra_ca_file) {
    if (defaults.ca_file.empty() && defaults.ca_path.empty()) return nullptr;
    const std::string key = trust_key(defaults, extra_ca_file);
    if (key.empty()) return nullptr;
    static std::mutex mu;
    static TrustStorePtr store;
    static std::string built_from;
    std::lock_guard<std::mutex> lock(mu);
    if (!store || built_from != key) {
        TrustStorePtr fresh = build_trust_store(defaults, extra_ca_file);
        if (!fresh) return nullptr;
        store = std::move(fresh);
        built_from = key;
    }
    // The returned pointer frees one reference when destroyed, so it needs its own. A later
    // rebuild then drops only the static one, and stores already handed out stay alive.
    X509_STORE_up_ref(store.get());
    return TrustStorePtr(store.get());
}

}  // namespace core
