#include "core/credentials.h"

#include <cstring>

#include "platform/secrets.h"

namespace core {

std::optional<std::size_t> utf16_units(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return std::nullopt;
        units += len == 4 ? 2 : 1;
        i += len;
    }
    return units;
}

namespace {
bool valid_user(std::string_view user) { return !user.empty() && user.size() <= 513; }

// Zero characters at either end of a stored secret are not part of it.
std::string trim_nuls(std::string s) {
    const auto first = s.find_first_not_of('\0');
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of('\0');
    return s.substr(first, last - first + 1);
}

void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
}
}  // namespace

std::optional<std::string> secret_get_from(std::string_view service, std::string_view user) {
    if (!valid_user(user)) return std::nullopt;
    auto value = platform::secret_backend().read(service, user);
    if (!value || !utf16_units(*value)) return std::nullopt;
    return trim_nuls(std::move(*value));
}

bool secret_set_in(std::string_view service, std::string_view user, std::optional<std::string> secret) {
    if (!valid_user(user)) return false;
    if (!secret) return platform::secret_backend().erase(service, user);
    auto units = utf16_units(*secret);
    bool ok = false;
    if (units && *units <= kSecretMaxUnits) ok = platform::secret_backend().write(service, user, *secret);
    wipe(*secret);
    return ok;
}

std::optional<std::string> secret_get(std::string_view user) { return secret_get_from(kService, user); }

void secret_set(std::string_view user, std::optional<std::string> secret) {
    secret_set_in(kService, user, std::move(secret));
}

}  // namespace core
