#include "core/json_util.h"

#include <cmath>
#include <limits>

namespace core {

std::string dump_compact(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_indented(const Json& j) {
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> parse_json(std::string_view text) {
    Json j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

bool strict_equal(const Json& a, const Json& b) {
    const bool a_int = a.is_number_integer(), b_int = b.is_number_integer();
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
// Length of the UTF-8 sequence starting with byte c (1 for stray continuation bytes).
std::size_t seq_len(unsigned char c) {
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}
}  // namespace

std::string cut_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size() && count < n) {
        pos += seq_len(static_cast<unsigned char>(text[pos]));
        ++count;
    }
    if (pos > text.size()) pos = text.size();
    return std::string(text.substr(0, pos));
}

std::size_t count_chars(std::string_view text) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size()) {
        pos += seq_len(static_cast<unsigned char>(text[pos]));
        ++count;
    }
    return count;
}

double round_half_away(double x) { return std::round(x); }

std::int64_t saturate_i64(double x) {
    if (std::isnan(x)) return 0;
    constexpr double hi = 9223372036854775807.0;  // rounds to 2^63
    if (x >= hi) return std::numeric_limits<std::int64_t>::max();
    if (x <= -hi) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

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

double get_number(const Json& obj, std::string_view key, double def) {
    const Json* v = find_member(obj, key);
    return v && v->is_number() ? v->get<double>() : def;
}

}  // namespace core
