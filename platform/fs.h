#pragma once
// File operations whose exact system behaviour matters to the programs.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Opens for appending (creating it), writes all of `data` in one write call, closes.
// Two processes appending at once never interleave inside one call's data. False on failure.
bool append_whole(const std::filesystem::path& path, std::string_view data);

// Writes `data` to `path` + ".tmp"-style temporary `tmp` (created or replaced), then renames it over
// `path`. False when either step fails; the target then keeps its previous content.
bool replace_via_temp(const std::filesystem::path& path, const std::filesystem::path& tmp,
                      std::string_view data);

// Reads a whole file. The error code tells "not found" apart from other failures.
bool read_whole(const std::filesystem::path& path, std::string& out, std::error_code& ec);

}  // namespace platform
