/*
 * Lower-cases, validates and trims UTF-8 text with GLib, working on whole characters instead of
 * bytes. Each function checks validity first, but malformed input is repaired when lower-casing
 * and returned unchanged when trimming.
 */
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
    // Freed only now because input may point into it; null is fine here.
    g_free(valid);
    if (!lowered) return std::string(text);
    std::string out(lowered);
    g_free(lowered);
    return out;
}

}  // namespace platform

namespace platform {

// An embedded null byte also counts as invalid.
bool utf8_valid(std::string_view text) { return g_utf8_validate_len(text.data(), text.size(), nullptr); }

// The result is a view into the caller's buffer, so it must not outlive it; text of spaces alone
// gives an empty view.
std::string_view trim_unicode_space(std::string_view text) {
    if (!utf8_valid(text)) return text;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* prev = g_utf8_find_prev_char(begin, end);
        if (!prev || !g_unichar_isspace(g_utf8_get_char(prev))) break;
        end = prev;
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace platform
