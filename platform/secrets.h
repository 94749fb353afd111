#pragma once
// Generic credentials addressed by a service and a user name.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class SecretBackend {
public:
    virtual ~SecretBackend() = default;
    virtual std::optional<std::string> read(std::string_view service, std::string_view user) = 0;
    virtual bool write(std::string_view service, std::string_view user, std::string_view secret) = 0;
    // Deleting an entry that does not exist reports false and is harmless.
    virtual bool erase(std::string_view service, std::string_view user) = 0;
};

// The system credential store (Secret Service on Linux).
SecretBackend& system_secrets();

// Replaces the backend used by the programs (unit tests use an in-memory fake); null restores
// the system one.
void set_secret_backend(SecretBackend* backend);
SecretBackend& secret_backend();

}  // namespace platform
