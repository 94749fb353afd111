/*
 * Reads, writes and deletes secrets through the platform's credential store, turning away names
 * and secrets outside its limits before the backend is asked. secret_get and secret_set only fill
 * in kService; the work is in secret_get_from and secret_set_in, which check the names with
 * addressable first and overwrite their own copy of the secret after use. utf16_units both
 * measures and validates, because the limits count UTF-16 units, not bytes.
 */
#include "core/credentials.h"

#include "platform/secrets.h"

namespace core {

std::optional<std::size_t> utf16_units(std::string_view s) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        if (c < 0x80) len = 1, cp = c;
        else if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return std::nullopt;
        // A sequence cut off by the end of the text is refused before its missing bytes would be
        // read.
        if (i + len > s.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF have no UTF-16 form.
        static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // kMin is indexed by len: the bytes C0 80 decode to 0, below the 0x80 a two-byte form must
        // reach.
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        // Code points from U+10000 up take a surrogate pair: U+1F600 is four bytes but two units.
        units += cp >= 0x10000 ? 2 : 1;
        i += len;
    }
    return units;
}

namespace {
constexpr std::size_t kUserMaxUnits = 513;
constexpr std::size_t kTargetMaxUnits = 32767;

// An entry can be addressed when its user name is non-empty, well-formed, free of zero
// characters (the store takes C strings) and within the store's name limits.
bool addressable(std::string_view service, std::string_view user) {
    if (user.empty() || user.find('\0') != std::string_view::npos || service.find('\0') != std::string_view::npos)
        return false;
    const auto user_units = utf16_units(user);
    const auto service_units = utf16_units(service);
    if (!user_units || !service_units || *user_units > kUserMaxUnits) return false;
    return *user_units + 1 + *service_units <= kTargetMaxUnits;  // "<user>.<service>"
}

// Writing through a volatile pointer keeps the compiler from dropping these stores as dead ones.
void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

// Zero characters at either end of a stored secret are not part of it.
std::string trim_nuls(const std::string& s) {
    const auto first = s.find_first_not_of('\0');
    // A secret of nothing but zero characters becomes an empty string, which still counts as
    // present.
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of('\0');
    return s.substr(first, last - first + 1);
}
}  // namespace

std::optional<std::string> secret_get_from(std::string_view service, std::string_view user) {
    if (!addressable(service, user)) return std::nullopt;
    auto value = platform::secret_backend().read(service, user);
    if (!value) return std::nullopt;
    std::optional<std::string> out;
    // The trimmed text is a separate copy, so it must be made before the wipe below.
    if (utf16_units(*value)) out = trim_nuls(*value);
    wipe(*value);
    return out;
}

bool secret_set_in(std::string_view service, std::string_view user, std::optional<std::string> secret) {
    bool ok = false;
    if (!addressable(service, user)) {
        // nothing to address
    } else if (!secret) {
        ok = platform::secret_backend().erase(service, user);
    } else {
        const auto units = utf16_units(*secret);
        if (units && *units <= kSecretMaxUnits) ok = platform::secret_backend().write(service, user, *secret);
    }
    // Runs on refused writes too, and clears only this function's by-value copy.
    if (secret) wipe(*secret);
    return ok;
}

std::optional<std::string> secret_get(std::string_view user) { return secret_get_from(kService, user); }

void secret_set(std::string_view user, std::optional<std::string> secret) {
    secret_set_in(kService, user, std::move(secret));
}

}  // namespace core
