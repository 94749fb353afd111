#pragma once
// Internal to the analysis library: include it from the library's own sources only.
//
// Every use the match documents make of simdjson's and nlohmann/json's internals, in one place:
// the layout of simdjson's value handles and of its tape, and nlohmann's number formatting. None
// of it is either library's public interface and a new version may change any of it, so the
// build stops on a version other than the one this was written and tested for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include <nlohmann/detail/conversions/to_chars.hpp>
#include <simdjson.h>

// simdjson gives its version as enumerators, so it is checked by the compiler, not the
// preprocessor.
static_assert(simdjson::SIMDJSON_VERSION_MAJOR == 3 && simdjson::SIMDJSON_VERSION_MINOR == 0 &&
                  simdjson::SIMDJSON_VERSION_REVISION == 1,
              "analysis/library_internals.h was written for simdjson 3.0.1: re-check the handle layout "
              "(dom::element, dom::array::iterator), the tape word layout, its masks and type characters "
              "and the string buffer layout against this simdjson, then update the version here");
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3 && NLOHMANN_JSON_VERSION_MINOR == 11 && NLOHMANN_JSON_VERSION_PATCH == 2,
              "analysis/library_internals.h was written for nlohmann/json 3.11.2: re-check that "
              "nlohmann::detail::to_chars still writes doubles as dump() does and keeps its signature, "
              "then update the version here");

namespace analysis::internals {

namespace dom = simdjson::dom;

// simdjson's value handles (dom::element, dom::array::iterator) are each a document pointer and
// a tape index; a View keeps one as these two words, so its header stays free of simdjson.
struct HandleWords {
    const void* doc;
    std::size_t index;
};

template <class Handle>
constexpr bool kIsHandle = std::is_same_v<Handle, dom::element> || std::is_same_v<Handle, dom::array::iterator>;

static_assert(std::is_trivially_copyable_v<dom::element>);
static_assert(std::is_trivially_copyable_v<dom::array::iterator>);
static_assert(sizeof(dom::element) == sizeof(HandleWords));
static_assert(sizeof(dom::array::iterator) == sizeof(HandleWords));

template <class Handle>
HandleWords words_of(const Handle& handle) {
    static_assert(kIsHandle<Handle>);
    HandleWords words;
    std::memcpy(static_cast<void*>(&words), static_cast<const void*>(&handle), sizeof words);
    return words;
}

template <class Handle>
Handle handle_of(const HandleWords& words) {
    static_assert(kIsHandle<Handle>);
    Handle handle;
    std::memcpy(static_cast<void*>(&handle), static_cast<const void*>(&words), sizeof handle);
    return handle;
}

// The tape of a parsed document, in simdjson's documented layout: one 64-bit word per value,
// its type character in the top byte and a payload below. Word 0 is the root, whose payload is
// the length of the tape. An opening '{' or '[' holds in its low 32 bits the index just past its
// closing word, and an object's member count above them. A string's payload is an offset into
// the string buffer, where it is stored as a 32-bit length, the bytes and a NUL. A number is
// followed by one word holding its value.
namespace tape {

inline constexpr char kNull = 'n';
inline constexpr char kTrue = 't';
inline constexpr char kFalse = 'f';
inline constexpr char kInt64 = 'l';
inline constexpr char kUint64 = 'u';
inline constexpr char kDouble = 'd';
inline constexpr char kString = '"';
inline constexpr char kArray = '[';
inline constexpr char kObject = '{';

namespace check {
using simdjson::internal::tape_type;
constexpr bool same(char c, tape_type t) { return c == static_cast<char>(t); }
static_assert(same(kNull, tape_type::NULL_VALUE) && same(kTrue, tape_type::TRUE_VALUE) &&
              same(kFalse, tape_type::FALSE_VALUE) && same(kInt64, tape_type::INT64) &&
              same(kUint64, tape_type::UINT64) && same(kDouble, tape_type::DOUBLE) &&
              same(kString, tape_type::STRING) && same(kArray, tape_type::START_ARRAY) &&
              same(kObject, tape_type::START_OBJECT));
}  // namespace check

// The member count of an object too large for it to be counted.
inline constexpr std::uint32_t kCountSaturated = simdjson::internal::JSON_COUNT_MASK;

inline const std::uint64_t* words(const dom::document& doc) { return doc.tape.get(); }
inline const std::uint8_t* strings(const dom::document& doc) { return doc.string_buf.get(); }

inline char type(std::uint64_t word) { return static_cast<char>(word >> 56); }
inline std::size_t payload(std::uint64_t word) {
    return static_cast<std::size_t>(word & simdjson::internal::JSON_VALUE_MASK);
}
// The index just past the closing word of the container opened by `word`.
inline std::size_t container_end(std::uint64_t word) { return static_cast<std::size_t>(word & 0xFFFFFFFFu); }
// The member count of the object opened by `word`; kCountSaturated for a huge one.
inline std::uint32_t member_count(std::uint64_t word) {
    return static_cast<std::uint32_t>((word >> 32) & simdjson::internal::JSON_COUNT_MASK);
}
// Whether a value of this type is followed by a word of its own.
inline bool has_value_word(char type) { return type == kInt64 || type == kUint64 || type == kDouble; }

// The string at `offset` in a string buffer.
inline std::string_view string_at(const std::uint8_t* strings, std::size_t offset) {
    const std::uint8_t* s = strings + offset;
    std::uint32_t len = 0;
    std::memcpy(&len, s, sizeof len);
    return {reinterpret_cast<const char*>(s + sizeof len), len};
}

// Copies into `to` the part of `from`'s tape and string buffer that its document uses.
inline void copy_used(const dom::document& from, dom::document& to) {
    const std::size_t tape_len = payload(from.tape[0]);
    std::size_t strings_len = 0;
    for (std::size_t i = 1; i < tape_len; ++i) {
        const char t = type(from.tape[i]);
        if (t == kString) {
            const std::size_t offset = payload(from.tape[i]);
            const std::string_view s = string_at(from.string_buf.get(), offset);
            strings_len = std::max(strings_len, offset + sizeof(std::uint32_t) + s.size() + 1);
        } else if (has_value_word(t)) {
            ++i;
        }
    }
    to.tape.reset(new uint64_t[tape_len]);
    std::memcpy(to.tape.get(), from.tape.get(), tape_len * sizeof(uint64_t));
    to.string_buf.reset(new uint8_t[strings_len + simdjson::SIMDJSON_PADDING]);
    std::memcpy(to.string_buf.get(), from.string_buf.get(), strings_len);
}

}  // namespace tape

// Writes `d` as nlohmann/json's dump() writes a double (the shortest text that reads back the
// same); `last - first` must be at least 64, more than any double takes. Returns the end of what was written.
inline char* write_double(char* first, char* last, double d) { return nlohmann::detail::to_chars(first, last, d); }

}  // namespace analysis::internals
