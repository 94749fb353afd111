#pragma once
// Small JSON helpers shared by every subsystem. nlohmann::json keeps object keys sorted, which is
// the order every record of the system is written in.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace core {

using Json = nlohmann::json;

// Compact text; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string dump_compact(const Json& j);
// Two-space indented text, as settings.json is written.
std::string dump_indented(const Json& j);

// Parses exactly one JSON value (surrounding JSON whitespace allowed); nullopt on any error.
std::optional<Json> parse_json(std::string_view text);

// Equality where an integer never equals a float (1 != 1.0); arrays and objects compare deeply.
bool strict_equal(const Json& a, const Json& b);

// The first `n` Unicode scalar values of UTF-8 text (the whole text when it is shorter).
std::string cut_chars(std::string_view text, std::size_t n);
// Number of Unicode scalar values in UTF-8 text.
std::size_t count_chars(std::string_view text);

// Rounds to the nearest integer, halves away from zero.
double round_half_away(double x);
// Saturating conversion: NaN gives 0, values past the range give the range's end.
std::int64_t saturate_i64(double x);

// Typed member reads with a default when the member is missing or of another type.
std::string get_string(const Json& obj, std::string_view key, std::string_view def = "");
bool get_bool(const Json& obj, std::string_view key, bool def = false);
// Any JSON number as a double; the default for other types.
double get_number(const Json& obj, std::string_view key, double def = 0.0);
// The member when present (null included), else nullptr.
const Json* find_member(const Json& obj, std::string_view key);

}  // namespace core
