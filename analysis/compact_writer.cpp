#include "analysis/compact_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/library_internals.h"
#include "analysis/match_doc.h"
#include "platform/memory.h"

namespace analysis {

namespace {

namespace dom = simdjson::dom;
namespace tape = internals::tape;

// nlohmann/json's compact writer, reproduced over the tape (ensure_ascii off; simdjson has
// already checked the UTF-8). It walks the tape words itself (the layout library_internals.h
// describes) and writes through a raw cursor into the thread's scratch buffer, which only grows,
// so no document pays for clearing its space first.
class CompactWriter {
public:
    CompactWriter(const dom::document& doc, bool (*drop)(std::string_view))
        : tape_(tape::words(doc)), strings_(tape::strings(doc)), drop_(drop) {}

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

    std::size_t container_end(std::size_t i) const { return tape::container_end(tape_[i]); }

    // The tape index after the value at i.
    std::size_t skip(std::size_t i) const {
        const char type = tape::type(tape_[i]);
        if (type == tape::kObject || type == tape::kArray) return container_end(i);
        return tape::has_value_word(type) ? i + 2 : i + 1;
    }

    std::string_view string_at(std::size_t i) const { return tape::string_at(strings_, tape::payload(tape_[i])); }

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
        switch (tape::type(word)) {
            case tape::kNull:
                room(4);
                put("null", 4);
                return i + 1;
            case tape::kTrue:
                room(4);
                put("true", 4);
                return i + 1;
            case tape::kFalse:
                room(5);
                put("false", 5);
                return i + 1;
            case tape::kInt64: {
                room(24);
                const auto v = static_cast<std::int64_t>(tape_[i + 1]);
                at_ = std::to_chars(at_, end_, v).ptr;
                return i + 2;
            }
            case tape::kUint64: {
                room(24);
                at_ = std::to_chars(at_, end_, tape_[i + 1]).ptr;
                return i + 2;
            }
            case tape::kDouble: {
                double d;
                std::memcpy(&d, &tape_[i + 1], sizeof d);
                if (d == 0.0 && std::signbit(d)) ok_ = false;
                room(64);
                at_ = internals::write_double(at_, end_, d);
                return i + 2;
            }
            case tape::kString: text(string_at(i)); return i + 1;
            case tape::kArray: {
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
            case tape::kObject: return object(i);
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
        const std::uint32_t count = tape::member_count(tape_[i]);
        const bool countable = count != tape::kCountSaturated;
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

}  // namespace

bool write_compact(const simdjson::dom::document& doc, bool (*drop)(std::string_view name), std::string& out) {
    CompactWriter writer(doc, drop);
    return writer.write_root(out);
}

std::size_t compact_scratch_bytes() { return CompactWriter::scratch_bytes(); }

}  // namespace analysis
