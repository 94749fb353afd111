/*
 * Collects recent event log records and wraps them with a few facts into one JSON report.
 * read_recent_log_entries takes the log lock and calls read_log_pair, which runs read_log_records
 * over the older file and then the current one into the same vector. support_report reads no file;
 * it takes the finished entries.
 */
#include "core/support_report.h"

#include <deque>
#include <fstream>
#include <mutex>

#include "core/app_paths.h"
#include "core/credentials.h"
#include "core/event_log.h"

namespace core {

namespace {

bool valid_utf8(std::string_view line) { return utf16_units(line).has_value(); }

}  // namespace

void read_log_records(const std::filesystem::path& file, std::vector<Json>& out, std::size_t keep) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return;
    // Records from an earlier file count towards the limit: with keep at 400, 300 older and 250
    // newer records leave the newest 150 of the older file. A deque drops the oldest from the
    // front cheaply.
    std::deque<Json> kept(std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    out.clear();
    auto take = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return;
        auto parsed = parse_json(line);
        if (!parsed || !parsed->is_object()) return;
        kept.push_back(std::move(*parsed));
        if (kept.size() > keep) kept.pop_front();
    };

    char buf[8192];
    std::string line;
    bool overlong = false;
    bool stop = false;
    while (!stop) {
        const std::streamsize n = in.rdbuf()->sgetn(buf, sizeof buf);
        if (n <= 0) break;
        std::string_view chunk(buf, static_cast<std::size_t>(n));
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            // Without a newline, nl is npos and this takes the rest of the chunk; line then
            // carries it over to the next read.
            const std::string_view part = chunk.substr(0, nl);
            if (!overlong) {
                // Tested before appending, so line never grows past the limit: 65536 bytes are
                // accepted, and one more drops everything up to the next newline.
                if (line.size() + part.size() > kMaxLogLine) {
                    overlong = true;
                    line.clear();
                } else {
                    line.append(part);
                }
            }
            if (nl == std::string_view::npos) break;
            chunk.remove_prefix(nl + 1);
            if (!overlong) {
                if (!valid_utf8(line)) {
                    stop = true;
                    break;
                }
                take(line);
            }
            line.clear();
            overlong = false;
        }
    }
    // The last line may lack a newline; it still counts unless reading stopped early or the line
    // was too long.
    if (!stop && !overlong && !line.empty() && valid_utf8(line)) take(line);
    out.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

std::vector<Json> read_log_pair(const std::filesystem::path& log, std::size_t keep) {
    std::vector<Json> out;
    std::filesystem::path older = log;
    // The extension is swapped, so "app.log" becomes "app.log.1".
    older.replace_extension("log.1");
    read_log_records(older, out, keep);
    read_log_records(log, out, keep);
    return out;
}

std::vector<Json> read_recent_log_entries(std::size_t keep) {
    const std::filesystem::path* log = log_path.get();
    if (!log) return {};
    // Nothing may log while this lock is held: log_step takes it too.
    std::lock_guard<std::mutex> lock(log_file_lock());
    return read_log_pair(*log, keep);
}

Json support_report(std::vector<Json> entries, const SupportReportFacts& facts) {
    Json report = Json::object();
    report["entries"] = Json(std::move(entries));
    if (facts.from) report["from"] = *facts.from;
    report["os"] = facts.os;
    if (facts.settings) report["settings"] = *facts.settings;
    report["version"] = kVersion;
    report["webview"] = facts.webview;
    return report;
}

}  // namespace core
