/*
 * Wraps nlohmann::json so that malformed text or a member of the wrong type gives nullopt or a
 * default instead of an exception, and measures UTF-8 text in characters. The typed getters all
 * look up through find_member and then check the type. Cutting and counting share one sequence
 * decoder, so they agree on what a character is, even in malformed text.
 */
#include "core/json_util.h"

#include <cmath>
#include <limits>

#include "platform/json_depth.h"

namespace core {

std::string dump_compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string dump_indented(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

std::optional<Json> parse_json(std::string_view text) {
    // The parser would skip a byte order mark, which is not JSON whitespace.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
    if (!platform::json_depth_within(text)) return std::nullopt;
    // With exceptions turned off, a syntax error comes back as a discarded value, which must be
    // tested before use.
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

bool strict_equal(const Json& a, const Json& b) {
    const bool a_int = a.is_number_integer(), b_int = b.is_number_integer();
    // Numbers are handled before the type comparison because the library stores signed and
    // unsigned integers as different types, though equal values must match. Its own == would also
    // call 1 and 1.0 equal, hence the integer check.
    if (a.is_number() && b.is_number()) {
        if (a_int != b_int) return false;
        return a == b;
    }
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!strict_equal(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        // With equal sizes and unique keys, finding each key of a in b is enough; b cannot hold an
        // extra one.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !strict_equal(*it, *other)) return false;
        }
        return true;
    }
    return a == b;
}

namespace {
// Length of the well-formed UTF-8 sequence at `pos`; 1 for a byte that starts none, so a stray or
// truncated byte counts as one character (it is written as U+FFFD) and a cut never splits a
// well-formed character.
std::size_t seq_len(std::string_view s, std::size_t pos) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // The narrowed second-byte ranges refuse overlong forms (E0, F0) and values above U+10FFFF
        // (F4).
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 1;
    }
    // E2 82 AC gives 3, but a text ending after E2 82 gives 1 for each byte and so counts as two
    // characters.
    if (pos + len > s.size()) return 1;
    if (b(1) < lo || b(1) > hi) return 1;
    for (std::size_t i = 2; i < len; ++i)
        if ((b(i) & 0xC0) != 0x80) return 1;
    return len;
}
}  // namespace

std::string cut_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < n) {
        pos += seq_len(text, pos);
        ++count;
    }
    return std::string(text.substr(0, pos));
}

std::size_t count_chars(std::string_view text) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size()) {
        pos += seq_len(text, pos);
        ++count;
    }
    return count;
}

double round_half_away(double x) { return std::round(x); }

// Casting a double outside the integer's range is undefined, so NaN and both ends are handled
// first. What remains is truncated toward zero: -2.7 gives -2.
std::int64_t saturate_i64(double x) {
    if (std::isnan(x)) return 0;
    constexpr double hi = 9223372036854775807.0;  // rounds to 2^63
    if (x >= hi) return std::numeric_limits<std::int64_t>::max();
    if (x <= -hi) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

// The pointer refers into obj, so it must not outlive obj or the member's removal.
const Json* find_member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string get_string(const Json& obj, std::string_view key, std::string_view def) {
    const Json* v = find_member(obj, key);
    return v && v->is_string() ? v->get<std::string>() : std::string(def);
}

bool get_bool(const Json& obj, std::string_view key, bool def) {
    const Json* v = find_member(obj, key);
    return v && v->is_boolean() ? v->get<bool>() : def;
}

// Integers beyond 2^53 may lose their low digits in the conversion.
double get_number(const Json& obj, std::string_view key, double def) {
    const Json* v = find_member(obj, key);
    return v && v->is_number() ? v->get<double>() : def;
}

}  // namespace core
