/*
 * Derives the identifier's folders from the platform's user folders, without creating them, and
 * reads JSON files for the other parts of the tool.
 */
#include "mender/paths.h"

#include <system_error>

#include "core/app_paths.h"
#include "platform/folders.h"
#include "platform/fs.h"

namespace mender {

std::optional<std::filesystem::path> roaming_app_dir() {
    auto dir = platform::roaming_data_dir();
    if (!dir) return std::nullopt;
    return *dir / core::kIdentifier;
}

std::optional<std::filesystem::path> local_app_dir() {
    auto dir = platform::local_data_dir();
    if (!dir) return std::nullopt;
    return *dir / core::kIdentifier;
}

core::Json read_json_file(const std::filesystem::path& path) {
    std::string text;
    std::error_code ec;
    // Becomes a JSON null, so callers can't tell a missing file from a broken one.
    if (!platform::read_whole(path, text, ec)) return nullptr;
    auto parsed = core::parse_json(text);
    return parsed ? std::move(*parsed) : core::Json(nullptr);
}

}  // namespace mender
