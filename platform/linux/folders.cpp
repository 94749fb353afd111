/*
 * Finds the per-user and shared data folders from environment variables, accepting absolute paths
 * only; a per-user lookup can come back empty, while the shared one ends in a fixed default.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <string_view>

namespace platform {

namespace {
std::optional<std::filesystem::path> xdg(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v) {
        std::filesystem::path p(v);
        // A relative value counts as unset, so HOME is tried next.
        if (p.is_absolute()) return p;
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        std::filesystem::path p(home);
        if (p.is_absolute()) return p / fallback;
    }
    return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> roaming_data_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }
std::optional<std::filesystem::path> local_data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path shared_data_dir() {
    if (const char* v = std::getenv("XDG_DATA_DIRS"); v && *v) {
        std::string_view rest(v);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            // For "rel:/opt/share" the first pass skips "rel"; in the second, colon is npos and
            // substr takes all that is left, "/opt/share".
            std::filesystem::path p(rest.substr(0, colon));
            if (p.is_absolute()) return p;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return "/usr/local/share";
}

}  // namespace platform
