#include "analysis/match_doc.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include <nlohmann/detail/conversions/to_chars.hpp>
#include <simdjson.h>

#include "core/json_util.h"
#include "platform/fs.h"
#include "platform/memory.h"

namespace analysis {

namespace dom = simdjson::dom;

struct MatchDoc::Impl {
    std::string text;
    dom::document doc;
    bool ok = false;
    // Parsed from `text` itself, not from nlohmann's rewrite of it.
    bool direct = false;
};

// Views and iterators keep simdjson's own two-word handles as raw words.
static_assert(std::is_trivially_copyable_v<dom::element>);
static_assert(std::is_trivially_copyable_v<dom::array::iterator>);
static_assert(sizeof(dom::element) == sizeof(const void*) + sizeof(std::size_t));
static_assert(sizeof(dom::array::iterator) == sizeof(const void*) + sizeof(std::size_t));

struct ViewAccess {
    template <class To, class From>
    static To copy(const From& from) {
        static_assert(sizeof(To) == sizeof(From));
        To to;
        std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(To));
        return to;
    }
    struct Raw {
        const void* doc;
        std::size_t index;
    };
    static Raw raw(const View& v) { return {v.doc_, v.index_}; }
    static View view(dom::element e) {
        Raw r = copy<Raw>(e);
        View v;
        v.doc_ = r.doc;
        v.index_ = r.index;
        return v;
    }
    // Only for views that are not missing.
    static dom::element elem(const View& v) { return copy<dom::element>(raw(v)); }
    static View::Elements::iterator iter(dom::array::iterator it) {
        Raw r = copy<Raw>(it);
        View::Elements::iterator out;
        out.doc_ = r.doc;
        out.index_ = r.index;
        return out;
    }
    static dom::array::iterator arr_iter(const View::Elements::iterator& it) {
        return copy<dom::array::iterator>(Raw{it.doc_, it.index_});
    }
};

namespace {

using Type = dom::element_type;

bool same_element(dom::element a, dom::element b) {
    const Type ta = a.type(), tb = b.type();
    if (ta != tb) return false;
    switch (ta) {
        case Type::NULL_VALUE: return true;
        case Type::BOOL: return a.get_bool().value_unsafe() == b.get_bool().value_unsafe();
        case Type::INT64: return a.get_int64().value_unsafe() == b.get_int64().value_unsafe();
        case Type::UINT64: return a.get_uint64().value_unsafe() == b.get_uint64().value_unsafe();
        case Type::DOUBLE: return a.get_double().value_unsafe() == b.get_double().value_unsafe();
        case Type::STRING: return a.get_string().value_unsafe() == b.get_string().value_unsafe();
        case Type::ARRAY: {
            dom::array x = a.get_array().value_unsafe(), y = b.get_array().value_unsafe();
            if (x.size() != y.size()) return false;
            auto i = x.begin(), j = y.begin();
            for (; i != x.end(); ++i, ++j)
                if (!same_element(*i, *j)) return false;
            return true;
        }
        case Type::OBJECT: {
            dom::object x = a.get_object().value_unsafe(), y = b.get_object().value_unsafe();
            if (x.size() != y.size()) return false;
            for (auto field : x) {
                auto other = y.at_key(field.key);
                if (other.error() || !same_element(field.value, other.value_unsafe())) return false;
            }
            return true;
        }
    }
    return false;
}

nlohmann::json element_json(dom::element e) {
    switch (e.type()) {
        case Type::NULL_VALUE: return nullptr;
        case Type::BOOL: return e.get_bool().value_unsafe();
        case Type::INT64: return e.get_int64().value_unsafe();
        case Type::UINT64: return e.get_uint64().value_unsafe();
        case Type::DOUBLE: return e.get_double().value_unsafe();
        case Type::STRING: return std::string(e.get_string().value_unsafe());
        case Type::ARRAY: {
            nlohmann::json out = nlohmann::json::array();
            const dom::array arr = e.get_array().value_unsafe();
            for (dom::element child : arr) out.push_back(element_json(child));
            return out;
        }
        case Type::OBJECT: {
            nlohmann::json out = nlohmann::json::object();
            // The first of repeated names wins, as in View::operator[].
            const dom::object obj = e.get_object().value_unsafe();
            for (auto field : obj) out.emplace(std::string(field.key), element_json(field.value));
            return out;
        }
    }
    return nullptr;
}

// One parser and one working document per thread: their buffers are reused from one match to
// the next, and each MatchDoc then gets a copy of only the part of the tape and of the string
// buffer that its document uses (a fresh simdjson document reserves about ten times the text).
// A visit keeps its workspace's document in use: a parse started inside it takes the next one.
struct Workspace {
    dom::parser parser;
    dom::document work;
    std::string file;  // the text of read_file, with simdjson's padding after it
};

struct Workspaces {
    std::vector<std::unique_ptr<Workspace>> stack;
    std::size_t visiting = 0;  // workspaces below this one hold a visited document
};

Workspaces& workspaces() {
    thread_local Workspaces ws;
    return ws;
}

// The thread's first workspace that no visit holds.
Workspace& workspace() {
    Workspaces& all = workspaces();
    while (all.stack.size() <= all.visiting) all.stack.push_back(std::make_unique<Workspace>());
    return *all.stack[all.visiting];
}

// A workspace that grew for a document far above the usual size gives its space back once that
// document is done with (a parser and its document hold about thirteen times the text), so one
// outsized match does not stay on the thread for the life of the program. Ordinary documents
// keep theirs, and pay for no allocation from one match to the next.
void release_if_outsized(Workspace& ws) {
    if (ws.parser.capacity() <= MatchDoc::kKeptDocBytes && ws.work.capacity() <= MatchDoc::kKeptDocBytes &&
        ws.file.capacity() <= MatchDoc::kKeptDocBytes + simdjson::SIMDJSON_PADDING)
        return;
    ws.parser = dom::parser();
    ws.work = dom::document();
    std::string().swap(ws.file);
    platform::release_free_memory();
}

// Ends one use of a workspace, however the use ends.
class UseOf {
public:
    explicit UseOf(Workspace& ws) : ws_(ws) {}
    ~UseOf() { release_if_outsized(ws_); }
    UseOf(const UseOf&) = delete;
    UseOf& operator=(const UseOf&) = delete;
    Workspace& ws() const { return ws_; }
private:
    Workspace& ws_;
};

// Holds the free workspace for one visit, so that parses inside it use another.
class VisitHold {
public:
    VisitHold() : ws_(workspace()) { ++workspaces().visiting; }
    ~VisitHold() {
        --workspaces().visiting;
        release_if_outsized(ws_);
    }
    VisitHold(const VisitHold&) = delete;
    VisitHold& operator=(const VisitHold&) = delete;
    Workspace& ws() const { return ws_; }
private:
    Workspace& ws_;
};

// Reads a file into the workspace's padded buffer and parses it into its working document.
enum class FileRead { failed, parsed, refused };
FileRead read_into(Workspace& ws, const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > MatchDoc::kMaxFileBytes) return FileRead::failed;
    std::string& text = ws.file;
    if (!platform::read_whole(file, text, ec, simdjson::SIMDJSON_PADDING) || text.size() > MatchDoc::kMaxFileBytes)
        return FileRead::failed;
    // What simdjson refuses (integers past 64 bits) may still be JSON for parse()'s slow road.
    if (ws.parser.parse_into_document(ws.work, text.data(), text.size(), false).error()) return FileRead::refused;
    return FileRead::parsed;
}

// Copies the used part of a parsed document. The tape layout is simdjson's documented one: a
// root word whose payload is the length of the tape, strings as offsets into the
// string buffer (a 32-bit length, the bytes, a NUL), numbers followed by one payload word.
void copy_used(const dom::document& from, dom::document& to) {
    using simdjson::internal::JSON_VALUE_MASK;
    const std::size_t tape_len = static_cast<std::size_t>(from.tape[0] & JSON_VALUE_MASK);
    std::size_t strings_len = 0;
    for (std::size_t i = 1; i < tape_len; ++i) {
        const char type = static_cast<char>(from.tape[i] >> 56);
        if (type == '"') {
            const std::size_t offset = static_cast<std::size_t>(from.tape[i] & JSON_VALUE_MASK);
            std::uint32_t len = 0;
            std::memcpy(&len, from.string_buf.get() + offset, sizeof len);
            strings_len = std::max(strings_len, offset + sizeof len + len + 1);
        } else if (type == 'l' || type == 'u' || type == 'd') {
            ++i;
        }
    }
    to.tape.reset(new uint64_t[tape_len]);
    std::memcpy(to.tape.get(), from.tape.get(), tape_len * sizeof(uint64_t));
    to.string_buf.reset(new uint8_t[strings_len + simdjson::SIMDJSON_PADDING]);
    std::memcpy(to.string_buf.get(), from.string_buf.get(), strings_len);
}

// nlohmann/json's compact writer, reproduced over the tape (ensure_ascii off; simdjson has
// already checked the UTF-8). It walks the tape words itself (the layout copy_used describes:
// containers hold the index just past their closing word) and writes through a raw cursor into
// the thread's scratch buffer, which only grows, so no document pays for clearing its space first.
class CompactWriter {
public:
    CompactWriter(const dom::document& doc, bool (*drop)(std::string_view))
        : tape_(doc.tape.get()), strings_(doc.string_buf.get()), drop_(drop) {}

    // Into `out` (replaced); false (out empty) on a negative zero, which cannot be written
    // exactly from the tape.
    bool write_root(std::string& out) {
        Scratch& s = scratch();
        at_ = s.data.get();
        end_ = at_ + s.size;
        ok_ = true;
        value(1);
        if (ok_) out.assign(s.data.get(), at_);
        else out.clear();
        // Room made for an outsized document goes back at once, as the workspaces' does.
        if (s.size > 2 * MatchDoc::kKeptDocBytes) {
            s.data.reset();
            s.size = 0;
            platform::release_free_memory();
        }
        return ok_;
    }

    static std::size_t scratch_bytes() { return scratch().size; }

private:
    struct Member {
        std::uint64_t prefix;  // the name's first eight bytes, big-endian, zero-padded
        const char* key;
        std::uint32_t len;
        std::uint32_t place;  // among the object's members as they stand
        std::size_t value;    // tape index of the value
    };

    // An object's names as they stand, and what writing it takes: which members go out in which
    // order, and their "name": texts. A serialiser of typed records writes a few shapes thousands
    // of times, so most objects find theirs here and skip the drop test, the sort and the
    // escaping of names.
    struct Name {
        std::uint64_t prefix;
        const char* data;
        std::uint32_t len;
    };
    struct Shape {
        std::uint32_t count = 0;  // members as they stand; 0 while empty or being recorded
        std::uint32_t busy = 0;   // objects of this shape being written: not to be replaced
        std::vector<Name> names;
        std::vector<std::uint32_t> written;   // places of the members written, in writing order
        std::string keys;                     // their "name": texts, back to back
        std::vector<std::uint32_t> key_ends;  // where each ends in keys
    };
    static constexpr std::size_t kShapes = 256;

    static char type_at(std::uint64_t word) { return static_cast<char>(word >> 56); }
    std::size_t payload(std::size_t i) const {
        return static_cast<std::size_t>(tape_[i] & simdjson::internal::JSON_VALUE_MASK);
    }
    std::size_t container_end(std::size_t i) const { return static_cast<std::size_t>(tape_[i] & 0xFFFFFFFFu); }

    // The tape index after the value at i.
    std::size_t skip(std::size_t i) const {
        switch (type_at(tape_[i])) {
            case '{':
            case '[': return container_end(i);
            case 'l':
            case 'u':
            case 'd': return i + 2;
            default: return i + 1;
        }
    }

    std::string_view string_at(std::size_t i) const {
        const std::uint8_t* s = strings_ + payload(i);
        std::uint32_t len = 0;
        std::memcpy(&len, s, sizeof len);
        return {reinterpret_cast<const char*>(s + sizeof len), len};
    }

    struct Scratch {
        std::unique_ptr<char[]> data;
        std::size_t size = 0;
    };
    static Scratch& scratch() {
        thread_local Scratch s;
        return s;
    }
    char* out_begin() const { return scratch().data.get(); }

    void room(std::size_t n) {
        if (static_cast<std::size_t>(end_ - at_) >= n) return;
        Scratch& s = scratch();
        const std::size_t used = static_cast<std::size_t>(at_ - s.data.get());
        const std::size_t size = std::max({s.size * 2, used + n, std::size_t{1} << 20});
        auto grown = std::make_unique_for_overwrite<char[]>(size);
        if (used != 0) std::memcpy(grown.get(), s.data.get(), used);
        s.data = std::move(grown);
        s.size = size;
        at_ = s.data.get() + used;
        end_ = s.data.get() + size;
    }
    void put(char c) { *at_++ = c; }
    void put(const char* s, std::size_t n) {
        std::memcpy(at_, s, n);
        at_ += n;
    }

    // Returns the index after the value at i.
    std::size_t value(std::size_t i) {
        const std::uint64_t word = tape_[i];
        switch (type_at(word)) {
            case 'n':
                room(4);
                put("null", 4);
                return i + 1;
            case 't':
                room(4);
                put("true", 4);
                return i + 1;
            case 'f':
                room(5);
                put("false", 5);
                return i + 1;
            case 'l': {
                room(24);
                const auto v = static_cast<std::int64_t>(tape_[i + 1]);
                at_ = std::to_chars(at_, end_, v).ptr;
                return i + 2;
            }
            case 'u': {
                room(24);
                at_ = std::to_chars(at_, end_, tape_[i + 1]).ptr;
                return i + 2;
            }
            case 'd': {
                double d;
                std::memcpy(&d, &tape_[i + 1], sizeof d);
                if (d == 0.0 && std::signbit(d)) ok_ = false;
                room(64);
                at_ = nlohmann::detail::to_chars(at_, end_, d);
                return i + 2;
            }
            case '"': text(string_at(i)); return i + 1;
            case '[': {
                const std::size_t end = container_end(i) - 1;  // the closing word
                room(1);
                put('[');
                for (std::size_t j = i + 1; j < end && ok_;) {
                    if (j != i + 1) {
                        room(1);
                        put(',');
                    }
                    j = value(j);
                }
                room(1);
                put(']');
                return end + 1;
            }
            case '{': return object(i);
            default: ok_ = false; return i + 1;
        }
    }

    // Reads eight bytes whatever the name's length: a name in the string buffer is followed by
    // its NUL and the buffer's padding.
    static std::uint64_t prefix_of(std::string_view key) {
        std::uint64_t v;
        std::memcpy(&v, key.data(), sizeof v);
        v = __builtin_bswap64(v);
        if (key.size() >= 8) return v;
        return key.empty() ? 0 : v & (~std::uint64_t{0} << (8 * (8 - key.size())));
    }

    // Byte order, as std::map<std::string, ...> orders names.
    static bool name_less(const Member& a, const Member& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const int c = std::memcmp(a.key, b.key, std::min(a.len, b.len));
        return c != 0 ? c < 0 : a.len < b.len;
    }
    // By name, then by place in the object, so of a repeated name the last one comes last.
    static bool member_less(const Member& a, const Member& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const int c = std::memcmp(a.key, b.key, std::min(a.len, b.len));
        if (c != 0) return c < 0;
        return a.len != b.len ? a.len < b.len : a.place < b.place;
    }
    // Objects are small: an insertion sort beats std::sort's set-up for them.
    static void sort_members(Member* m, std::size_t n) {
        if (n > 32) {
            std::sort(m, m + n, member_less);
            return;
        }
        for (std::size_t i = 1; i < n; ++i) {
            const Member x = m[i];
            std::size_t j = i;
            for (; j > 0 && member_less(x, m[j - 1]); --j) m[j] = m[j - 1];
            m[j] = x;
        }
    }
    static bool same_name(const Member& a, const Member& b) {
        return a.prefix == b.prefix && a.len == b.len && std::memcmp(a.key, b.key, a.len) == 0;
    }

    Shape& shape_for(std::uint32_t count, std::string_view first) {
        std::uint64_t h = (prefix_of(first) ^ (std::uint64_t{count} << 32 | first.size())) * 0x9E3779B97F4A7C15ULL;
        return shapes_[h >> 56];
    }

    // Members sorted by name as std::map orders them; of a repeated name the last one stays.
    // One stack of members and one of values serve every depth, so objects cost no allocation of
    // their own.
    std::size_t object(std::size_t i) {
        const std::size_t end = container_end(i) - 1;
        if (end == i + 1) {
            room(2);
            put("{}", 2);
            return end + 1;
        }
        // The tape's member count, saturated for huge objects, which go the long way.
        const auto count = static_cast<std::uint32_t>((tape_[i] >> 32) & simdjson::internal::JSON_COUNT_MASK);
        const bool countable = count != simdjson::internal::JSON_COUNT_MASK;
        Shape& shape = shape_for(count, string_at(i + 1));
        const std::size_t base = values_.size();
        if (countable && shape.count == count && matches(shape, i, end)) write_shape(shape, base);
        else write_sorted(i, end, countable && shape.busy == 0 ? &shape : nullptr, count);
        values_.resize(base);
        return end + 1;
    }

    // Whether the object's names are the shape's; pushes the tape index of each value.
    bool matches(const Shape& shape, std::size_t i, std::size_t end) {
        std::size_t k = 0;
        for (std::size_t j = i + 1; j < end; j = skip(j + 1), ++k) {
            if (k == shape.names.size()) return false;
            const std::string_view key = string_at(j);
            const Name& n = shape.names[k];
            if (key.size() != n.len || prefix_of(key) != n.prefix) return false;
            if (n.len > 8 && std::memcmp(key.data() + 8, n.data + 8, n.len - 8) != 0) return false;
            values_.push_back(j + 1);
        }
        return k == shape.names.size();
    }

    void write_shape(Shape& shape, std::size_t base) {
        ++shape.busy;
        room(1);
        put('{');
        for (std::size_t k = 0; k < shape.written.size() && ok_; ++k) {
            const std::uint32_t from = k == 0 ? 0 : shape.key_ends[k - 1], to = shape.key_ends[k];
            room(to - from + 1);
            if (k != 0) put(',');
            put(shape.keys.data() + from, to - from);
            value(values_[base + shape.written[k]]);
        }
        room(1);
        put('}');
        --shape.busy;
    }

    // Collects, sorts and writes the members; records the object's shape in `record` if given.
    void write_sorted(std::size_t i, std::size_t end, Shape* record, std::uint32_t count) {
        const std::size_t base = members_.size();
        if (record) {
            record->count = 0;
            record->names.clear();
            record->written.clear();
            record->keys.clear();
            record->key_ends.clear();
            ++record->busy;
        }
        bool in_order = true;  // names strictly ascending as they stand: nothing to sort
        std::uint32_t place = 0;
        for (std::size_t j = i + 1; j < end; j = skip(j + 1), ++place) {
            const std::string_view key = string_at(j);
            const std::uint64_t prefix = prefix_of(key);
            const auto len = static_cast<std::uint32_t>(key.size());
            if (record) record->names.push_back({prefix, key.data(), len});
            if (drop_(key)) continue;
            Member m{prefix, key.data(), len, place, j + 1};
            if (in_order && members_.size() > base && !name_less(members_.back(), m)) in_order = false;
            members_.push_back(m);
        }
        if (!in_order) sort_members(members_.data() + base, members_.size() - base);
        room(1);
        put('{');
        bool first = true;
        for (std::size_t k = base; k < members_.size() && ok_; ++k) {
            if (k + 1 < members_.size() && same_name(members_[k + 1], members_[k])) continue;
            room(1);
            if (!first) put(',');
            first = false;
            const Member m = members_[k];
            const std::size_t key_from = static_cast<std::size_t>(at_ - out_begin());
            text({m.key, m.len});
            room(1);
            put(':');
            if (record) {
                record->keys.append(out_begin() + key_from, at_);
                record->key_ends.push_back(static_cast<std::uint32_t>(record->keys.size()));
                record->written.push_back(m.place);
            }
            value(m.value);
        }
        room(1);
        put('}');
        members_.resize(base);
        if (record) {
            --record->busy;
            if (ok_ && place == count) record->count = count;
        }
    }

    // Whether any of eight bytes is a control character, '"' or '\\' (exact as a whole, not per
    // byte): lets the common text go by eight bytes at a time.
    static bool any_special(std::uint64_t w) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
        auto any_zero = [&](std::uint64_t x) { return (x - ones) & ~x & high; };
        const std::uint64_t below_space = (w - ones * 0x20) & ~w & high;
        return (below_space | any_zero(w ^ (ones * '"')) | any_zero(w ^ (ones * '\\'))) != 0;
    }

    void text(std::string_view s) {
        static constexpr char hex[] = "0123456789abcdef";
        room(s.size() * 6 + 2);  // every byte escaped at worst
        put('"');
        std::size_t i = 0;
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, sizeof w);
            if (any_special(w)) break;
            std::memcpy(at_, &w, sizeof w);
            at_ += sizeof w;
        }
        for (; i < s.size(); ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\') {
                put(static_cast<char>(c));
                continue;
            }
            put('\\');
            switch (c) {
                case '"': put('"'); break;
                case '\\': put('\\'); break;
                case '\b': put('b'); break;
                case '\f': put('f'); break;
                case '\n': put('n'); break;
                case '\r': put('r'); break;
                case '\t': put('t'); break;
                default:
                    put("u00", 3);
                    put(hex[c >> 4]);
                    put(hex[c & 0xF]);
            }
        }
        put('"');
    }

    const std::uint64_t* tape_;
    const std::uint8_t* strings_;
    bool (*drop_)(std::string_view);
    char* at_ = nullptr;
    char* end_ = nullptr;
    bool ok_ = true;
    std::vector<Member> members_;
    std::vector<std::size_t> values_;
    std::array<Shape, kShapes> shapes_;
};

bool parse_into(MatchDoc::Impl& impl, const std::string& text) {
    const UseOf use(workspace());
    Workspace& ws = use.ws();
    // Without room for simdjson's padding after the text, the parser reads from its own reused
    // copy, which costs less than growing the caller's string.
    const bool padded = text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING;
    auto result = ws.parser.parse_into_document(ws.work, text.data(), text.size(), !padded);
    if (result.error()) return false;
    copy_used(ws.work, impl.doc);
    return true;
}

}  // namespace

bool View::missing() const { return doc_ == nullptr; }
bool View::is_null() const { return doc_ && ViewAccess::elem(*this).is_null(); }
bool View::is_object() const { return doc_ && ViewAccess::elem(*this).type() == Type::OBJECT; }
bool View::is_array() const { return doc_ && ViewAccess::elem(*this).type() == Type::ARRAY; }
bool View::is_string() const { return doc_ && ViewAccess::elem(*this).type() == Type::STRING; }
bool View::is_bool() const { return doc_ && ViewAccess::elem(*this).type() == Type::BOOL; }

bool View::is_number() const {
    if (!doc_) return false;
    const Type t = ViewAccess::elem(*this).type();
    return t == Type::INT64 || t == Type::UINT64 || t == Type::DOUBLE;
}

bool View::is_integer() const {
    if (!doc_) return false;
    const Type t = ViewAccess::elem(*this).type();
    return t == Type::INT64 || t == Type::UINT64;
}

View View::operator[](std::string_view key) const {
    if (!doc_) return {};
    dom::element e = ViewAccess::elem(*this);
    if (e.type() != Type::OBJECT) return {};
    auto member = e.get_object().value_unsafe().at_key(key);
    if (member.error()) return {};
    return ViewAccess::view(member.value_unsafe());
}

View View::at(std::size_t i) const {
    if (!doc_) return {};
    dom::element e = ViewAccess::elem(*this);
    if (e.type() != Type::ARRAY) return {};
    auto item = e.get_array().value_unsafe().at(i);
    if (item.error()) return {};
    return ViewAccess::view(item.value_unsafe());
}

std::size_t View::size() const {
    if (!doc_) return 0;
    dom::element e = ViewAccess::elem(*this);
    if (e.type() != Type::ARRAY) return 0;
    return e.get_array().value_unsafe().size();
}

double View::num(double def) const {
    if (!doc_) return def;
    auto d = ViewAccess::elem(*this).get_double();
    return d.error() ? def : d.value_unsafe();
}

std::string_view View::str(std::string_view def) const {
    if (!doc_) return def;
    auto s = ViewAccess::elem(*this).get_string();
    return s.error() ? def : s.value_unsafe();
}

bool View::boolean(bool def) const {
    if (!doc_) return def;
    auto b = ViewAccess::elem(*this).get_bool();
    return b.error() ? def : b.value_unsafe();
}

std::int64_t View::int64(std::int64_t def) const {
    if (!doc_) return def;
    dom::element e = ViewAccess::elem(*this);
    if (e.type() != Type::INT64) return def;
    return e.get_int64().value_unsafe();
}

bool View::same_value(const View& other) const {
    if (!doc_ || !other.doc_) return false;
    return same_element(ViewAccess::elem(*this), ViewAccess::elem(other));
}

View::Elements View::elements() const {
    Elements out;
    if (!doc_) return out;
    dom::element e = ViewAccess::elem(*this);
    if (e.type() != Type::ARRAY) return out;
    dom::array arr = e.get_array().value_unsafe();
    out.begin_ = ViewAccess::iter(arr.begin());
    out.end_ = ViewAccess::iter(arr.end());
    return out;
}

View View::Elements::iterator::operator*() const { return ViewAccess::view(*ViewAccess::arr_iter(*this)); }

View::Elements::iterator& View::Elements::iterator::operator++() {
    auto it = ViewAccess::arr_iter(*this);
    ++it;
    *this = ViewAccess::iter(it);
    return *this;
}

nlohmann::json View::to_json() const {
    if (!doc_) return nullptr;
    return element_json(ViewAccess::elem(*this));
}

std::optional<MatchDoc> MatchDoc::parse(std::string text) {
    auto impl = std::make_shared<Impl>();
    impl->direct = parse_into(*impl, text);
    if (!impl->direct) {
        // simdjson refuses some valid JSON (integers beyond 64 bits); nlohmann reads those as
        // floats, and its compact text is then readable here.
        auto j = core::parse_json(text);
        if (!j) return std::nullopt;
        if (!parse_into(*impl, core::dump_compact(*j))) return std::nullopt;
    }
    impl->ok = true;
    impl->text = std::move(text);
    MatchDoc doc;
    doc.impl_ = std::move(impl);
    return doc;
}

MatchDoc MatchDoc::from_json(const nlohmann::json& j) {
    std::string text = core::dump_compact(j);
    if (auto doc = parse(std::move(text))) return *doc;
    // Only a value nested too deeply for the reader gets here: keep its text, read nothing.
    auto impl = std::make_shared<Impl>();
    impl->text = core::dump_compact(j);
    MatchDoc doc;
    doc.impl_ = std::move(impl);
    return doc;
}

std::optional<MatchDoc> MatchDoc::read_file(const std::filesystem::path& file) {
    const UseOf use(workspace());
    Workspace& ws = use.ws();
    switch (read_into(ws, file)) {
        case FileRead::failed: return std::nullopt;
        case FileRead::refused: return MatchDoc::parse(ws.file);
        case FileRead::parsed: break;
    }
    auto impl = std::make_shared<Impl>();
    copy_used(ws.work, impl->doc);
    impl->direct = true;
    impl->ok = true;
    MatchDoc doc;
    doc.impl_ = std::move(impl);
    return doc;
}

bool MatchDoc::visit_file(const std::filesystem::path& file, const std::function<void(View root)>& fn) {
    VisitHold hold;
    Workspace& ws = hold.ws();
    switch (read_into(ws, file)) {
        case FileRead::failed: return false;
        case FileRead::refused: {
            std::optional<MatchDoc> doc = MatchDoc::parse(ws.file);
            if (!doc) return false;
            fn(doc->root());
            return true;
        }
        case FileRead::parsed: break;
    }
    fn(ViewAccess::view(ws.work.root()));
    return true;
}

std::size_t MatchDoc::thread_held_bytes() {
    std::size_t held = CompactWriter::scratch_bytes();
    for (const auto& ws : workspaces().stack) held += ws->parser.capacity() + ws->work.capacity() + ws->file.capacity();
    return held;
}

View MatchDoc::root() const {
    if (!impl_ || !impl_->ok) return {};
    return ViewAccess::view(impl_->doc.root());
}

const std::string& MatchDoc::text() const {
    static const std::string empty;
    return impl_ ? impl_->text : empty;
}

nlohmann::json MatchDoc::to_json() const { return root().to_json(); }

std::optional<std::string> MatchDoc::compact_text(bool (*drop)(std::string_view name)) const {
    std::string out;
    if (!compact_text(drop, out)) return std::nullopt;
    return out;
}

bool MatchDoc::compact_text(bool (*drop)(std::string_view name), std::string& out) const {
    out.clear();
    if (!impl_ || !impl_->ok || !impl_->direct) return false;
    CompactWriter writer(impl_->doc, drop);
    return writer.write_root(out);
}

}  // namespace analysis
