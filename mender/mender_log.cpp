/*
 * Builds one log record, marks it as the repair tool's and appends it to app.log as a single line.
 */
#include "mender/mender_log.h"

#include <system_error>

#include "core/clock.h"
#include "core/event_log.h"
#include "mender/paths.h"
#include "platform/fs.h"

namespace mender {

void log_step(std::string_view step, const core::Json& fields) {
    try {
        auto dir = roaming_app_dir();
        if (!dir) return;
        std::error_code ec;
        // The append needs this folder, which may not exist yet when the tool logs its first step.
        std::filesystem::create_directories(*dir / "logs", ec);
        core::Json record = core::build_record(step, fields, core::now_ms());
        record["by"] = "repair";
        platform::append_whole(*dir / "logs" / "app.log", core::dump_compact(record) + "\n");
    } catch (...) {
        // A lost record never stops the tool.
    }
}

}  // namespace mender
