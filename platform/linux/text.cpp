#include "platform/text.h"

#include <glib.h>

namespace platform {

std::string utf8_lower(std::string_view text) {
    if (text.empty()) return {};
    // g_utf8_strdown wants well-formed UTF-8; malformed bytes become U+FFFD first.
    gchar* valid = nullptr;
    const gchar* input = text.data();
    gssize len = static_cast<gssize>(text.size());
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        valid = g_utf8_make_valid(text.data(), len);
        input = valid;
        len = -1;
    }
    gchar* lowered = g_utf8_strdown(input, len);
    g_free(valid);
    if (!lowered) return std::string(text);
    std::string out(lowered);
    g_free(lowered);
    return out;
}

}  // namespace platform
