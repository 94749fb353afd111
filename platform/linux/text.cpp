#include "platform/text.h"

#include <glib.h>

namespace platform {

std::string utf8_lower(std::string_view text) {
    gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    if (!lowered) return std::string(text);
    std::string out(lowered);
    g_free(lowered);
    return out;
}

}  // namespace platform
