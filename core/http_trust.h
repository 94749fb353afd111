#pragma once
// The trust store the HTTP client's verifying requests share (core/http_client.cpp only). libcurl
// builds one per handle, and parsing the system's CA bundle costs more than the request itself;
// the live view and the overlay ask every few seconds during a match, while the processor belongs
// to the game. The store is built again when a file it came from changes, so a CA bundle updated
// meanwhile is still seen.
#include <memory>
#include <string>

#include <openssl/types.h>

namespace core {

struct TrustStoreFree {
    void operator()(X509_STORE* store) const;
};
using TrustStorePtr = std::unique_ptr<X509_STORE, TrustStoreFree>;

// libcurl's own CA bundle and folder, as it would use them; either may be empty.
struct TrustDefaults {
    std::string ca_file, ca_path;
};

// The shared store for these files and one more CA file (empty for none): a reference of the
// caller's own, or null when it cannot be built (the caller then lets libcurl build its own).
TrustStorePtr shared_trust_store(const TrustDefaults& defaults, const std::string& extra_ca_file);

// Adds the certificates of a PEM file; false when it holds none.
bool add_pem_certificates(X509_STORE* store, const std::string& file);

}  // namespace core
