/*
 * Builds one JSON line per logged step and appends it to the log file, first moving a file that
 * has grown too large aside. log_step formats the line before it takes log_file_lock, which keeps
 * the lock short, and swallows exceptions. Size check, rename and write belong under that one
 * lock: otherwise two threads could both see a large file, and the second rename would replace the
 * older generation with a nearly new file.
 */
#include "core/event_log.h"

#include <cstdio>
#include <system_error>

#include "core/app_paths.h"
#include "core/clock.h"
#include "platform/fs.h"

namespace core {

std::mutex& log_file_lock() {
    static std::mutex m;
    return m;
}

namespace {
// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Counts from 0000-03-01 instead, so that a leap day is the last day of its year.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the year that began the March before: day 0 gives year 1969
    // and mp 10, and ends as 1970-01-01.
    if (m <= 2) ++y;
}
}  // namespace

// Peels off days, hours, minutes and seconds in turn: 1709622489010 is 19787 days and 25689010 ms,
// which gives 2024-03-05T07:08:09.010Z.
std::string format_log_time(std::int64_t ms) {
    if (ms < 0) ms = 0;
    const std::int64_t days = ms / 86400000;
    std::int64_t rest = ms % 86400000;
    std::int64_t y;
    unsigned mo, d;
    civil_from_days(days, y, mo, d);
    const int h = static_cast<int>(rest / 3600000);
    rest %= 3600000;
    const int mi = static_cast<int>(rest / 60000);
    rest %= 60000;
    const int s = static_cast<int>(rest / 1000);
    const int milli = static_cast<int>(rest % 1000);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), mo, d, h, mi, s,
                  milli);
    return buf;
}

Json build_record(std::string_view step, const Json& fields, std::int64_t unix_ms) {
    Json record = Json::object();
    record["at"] = format_log_time(unix_ms);
    record["step"] = std::string(step);
    if (fields.is_object()) {
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const Json& v = *it;
            if (v.is_array() || v.is_object()) continue;
            if (v.is_string()) record[it.key()] = cut_chars(v.get_ref<const std::string&>(), kLogTextChars);
            else record[it.key()] = v;
        }
    }
    return record;
}

std::string format_record(std::string_view step, const Json& fields, std::int64_t unix_ms) {
    return dump_compact(build_record(step, fields, unix_ms));
}

void append_record(const std::filesystem::path& path, const std::string& line) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // When the size cannot be read, as for a file not yet there, rotation is skipped and the
    // append still runs.
    if (!ec && size > kLogRotateBytes) {
        auto older = path;
        older += ".1";
        std::filesystem::rename(path, older, ec);  // a failed rename leaves the record in the old file
    }
    platform::append_whole(path, line + "\n");
}

void log_step(std::string_view step, Json fields) {
    const auto* path = log_path.get();
    if (!path) return;
    try {
        const std::string line = format_record(step, fields, now_ms());
        std::lock_guard<std::mutex> lock(log_file_lock());
        append_record(*path, line);
    } catch (...) {
        // The log never fails its caller.
    }
}

}  // namespace core
