#pragma once
// The two secrets of the system (the service token and the Riot key) in the desktop credential
// store. Best effort: an unreadable secret counts as absent, failed writes are not reported.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

inline constexpr const char* kService = "net.tovrik.sightdeck";
inline constexpr const char* kLegacyService = "net.tovrik.sightmate";
// The credential store's limit for one secret, in UTF-16 code units.
inline constexpr std::size_t kSecretMaxUnits = 1280;

// Reads a secret of the service net.tovrik.sightdeck; nullopt when absent or unreadable.
std::optional<std::string> secret_get(std::string_view user);
// Writes the secret, or deletes the entry when given nullopt. Failures are ignored.
void secret_set(std::string_view user, std::optional<std::string> secret);

// The same for an explicit service; secret_set_in reports whether the write or delete took.
std::optional<std::string> secret_get_from(std::string_view service, std::string_view user);
bool secret_set_in(std::string_view service, std::string_view user, std::optional<std::string> secret);

// Number of UTF-16 code units of UTF-8 text; nullopt when the text is not valid UTF-8.
std::optional<std::size_t> utf16_units(std::string_view utf8);

}  // namespace core
