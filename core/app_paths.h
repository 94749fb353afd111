#pragma once
// Process-wide once-set cells fixed at start-up.
#include <chrono>
#include <filesystem>

#include "core/once_cell.h"

namespace core {

inline constexpr const char* kIdentifier = "net.tovrik.sightdeck";
inline constexpr const char* kLegacyIdentifier = "net.tovrik.sightmate";
// The program version, the build setting TSD_VERSION (core/version.cpp).
extern const char* const kVersion;

// The web view's data folder (the "display cache" the repair tool may delete) inside the local
// application data folder.
std::filesystem::path webview_data_dir(const std::filesystem::path& local_data_dir);

inline constexpr const char* kSnapkeyExe = "SnapKey.exe";
// The work copy of SnapKey, which the main program starts (and the repair tool recognises its
// leftovers by), inside the application data folder.
std::filesystem::path snapkey_work_copy(const std::filesystem::path& app_dir);

extern OnceCell<std::chrono::steady_clock::time_point> process_start;
// logs/app.log inside the application data folder; log_step writes nothing while unset.
extern OnceCell<std::filesystem::path> log_path;
// matches/ inside the application data folder; the match cache does nothing while unset.
extern OnceCell<std::filesystem::path> match_dir;
// run-state.json inside the application data folder; set by the setup step.
extern OnceCell<std::filesystem::path> run_state_path;

}  // namespace core
