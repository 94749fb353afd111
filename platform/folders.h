#pragma once
// Known per-user folders.
#include <filesystem>
#include <optional>

namespace platform {

// Roaming application data: $XDG_CONFIG_HOME, else ~/.config. Relative values are ignored.
std::optional<std::filesystem::path> roaming_data_dir();
// Local application data: $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> local_data_dir();
// Data shared by every user of the machine: the first absolute entry of $XDG_DATA_DIRS, else
// /usr/local/share.
std::filesystem::path shared_data_dir();

}  // namespace platform
