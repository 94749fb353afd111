#include "platform/folders.h"

#include <cstdlib>

namespace platform {

namespace {
std::optional<std::filesystem::path> xdg(const char* var, const char* fallback) {
    if (const char* v = std::getenv(var); v && *v) {
        std::filesystem::path p(v);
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

}  // namespace platform
