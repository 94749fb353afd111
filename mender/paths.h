#pragma once
// The folders and files the repair tool shares with the main program.
#include <filesystem>
#include <optional>

#include "core/json_util.h"

namespace mender {

// The roaming application data folder of the identifier (settings, logs, run and repair state),
// computed anew at each use; nullopt when the user's folder cannot be found.
std::optional<std::filesystem::path> roaming_app_dir();
// The local application data folder of the identifier (the web view's data).
std::optional<std::filesystem::path> local_app_dir();

// Reads and parses a whole JSON file; null on any failure.
core::Json read_json_file(const std::filesystem::path& path);

}  // namespace mender
