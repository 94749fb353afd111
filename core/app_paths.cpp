/*
 * Defines the process-wide path and start-time cells, which other code sets once, and builds two
 * paths by joining names alone, without looking at the disk.
 */
#include "core/app_paths.h"

namespace core {

OnceCell<std::chrono::steady_clock::time_point> process_start;
OnceCell<std::filesystem::path> log_path;
OnceCell<std::filesystem::path> match_dir;
OnceCell<std::filesystem::path> run_state_path;

std::filesystem::path webview_data_dir(const std::filesystem::path& local_data_dir) {
    return local_data_dir / kIdentifier / "EBWebView";
}

std::filesystem::path snapkey_work_copy(const std::filesystem::path& app_dir) {
    return app_dir / "snapkey" / kSnapkeyExe;
}

}  // namespace core
