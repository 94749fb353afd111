#pragma once
// The diagnostic log upload's body, built by both programs: the last records of the event log
// (app.log.1 then app.log) and a few facts about the program and the system.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_util.h"

namespace core {

inline constexpr std::size_t kReportEntries = 400;
// A line longer than this is no record of ours; it is left out and reading goes on.
inline constexpr std::size_t kMaxLogLine = 64 * 1024;

// The JSON-object lines of one log file in file order, appended to `out`. A file that cannot be
// opened adds nothing; a read failure or a line that is not UTF-8 ends the file there. Empty,
// unparseable and non-object lines are left out. At most `keep` records stay in `out` (the
// newest).
void read_log_records(const std::filesystem::path& file, std::vector<Json>& out, std::size_t keep = kReportEntries);

// The last `keep` records of `log`.1 and `log`, oldest first. Takes no lock.
std::vector<Json> read_log_pair(const std::filesystem::path& log, std::size_t keep = kReportEntries);

// The same for the process log under log_file_lock, so no record is appended or rotated while
// it reads; empty (and no lock taken) while log_path is unset.
std::vector<Json> read_recent_log_entries(std::size_t keep = kReportEntries);

struct SupportReportFacts {
    std::string os;
    std::string webview;
    // The number of settings keys; the repair tool sends none.
    std::optional<std::size_t> settings;
    // Who sends it when not the main program ("repair").
    std::optional<std::string> from;
};

// {"entries", "from"?, "os", "settings"?, "version", "webview"}.
Json support_report(std::vector<Json> entries, const SupportReportFacts& facts);

}  // namespace core
