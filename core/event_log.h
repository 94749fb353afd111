#pragma once
// The event log: logs/app.log, one compact JSON record a line, one older generation app.log.1.
// Writing is best effort: nothing here fails or reports anything.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json_util.h"

namespace core {

inline constexpr std::uintmax_t kLogRotateBytes = 524288;
inline constexpr std::size_t kLogTextChars = 200;

// Appends one record to the process log; does nothing until `log_path` is set.
void log_step(std::string_view step, Json fields = Json::object());

// The lock held over one append (size check, rotation, write); the log upload reads under it.
std::mutex& log_file_lock();

// "2024-03-05T07:08:09.010Z" for Unix milliseconds (proleptic Gregorian, UTC).
std::string format_log_time(std::int64_t unix_ms);

// The record: "at", "step" and the kept fields (texts cut to 200 characters, arrays and objects
// left out; a field named "at" or "step" replaces the record's own).
Json build_record(std::string_view step, const Json& fields, std::int64_t unix_ms);
// The record's line without its line feed, keys ascending.
std::string format_record(std::string_view step, const Json& fields, std::int64_t unix_ms);

// Rotates `path` to `path`.1 when it is above the limit, then appends `line` and a line feed in
// one write. Callers hold log_file_lock().
void append_record(const std::filesystem::path& path, const std::string& line);

}  // namespace core
