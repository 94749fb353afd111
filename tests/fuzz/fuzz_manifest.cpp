// The update manifest as the update host serves it, then the order of the version it offers: a
// version is never newer than itself and the order is antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/updater/manifest.h"
#include "core/app_paths.h"

namespace {
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parsed = app::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.manifest) {
        if (parsed.error.empty()) std::abort();
        return 0;
    }
    const std::string_view offered = parsed.manifest->version, current = core::kVersion;
    const auto version = app::parse_version(offered);
    const auto newer = app::is_newer_version(offered, current);
    if (!version) {
        if (newer) std::abort();
        return 0;
    }
    const auto running = app::parse_version(current);
    if (!running || !newer) std::abort();
    if (app::compare_versions(*version, *version) != 0 || app::is_newer_version(offered, offered) != false)
        std::abort();
    const int ahead = app::compare_versions(*version, *running);
    if (sign(ahead) != -sign(app::compare_versions(*running, *version))) std::abort();
    if (*newer != (ahead > 0)) std::abort();
    return 0;
}
