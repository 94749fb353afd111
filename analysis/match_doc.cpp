#include "analysis/match_doc.h"

#include <algorithm>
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

// Holds the free workspace for one visit, so that parses inside it use another.
class VisitHold {
public:
    VisitHold() : ws_(workspace()) { ++workspaces().visiting; }
    ~VisitHold() { --workspaces().visiting; }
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
// already checked the UTF-8).
class CompactWriter {
public:
    CompactWriter(std::string& out, bool (*drop)(std::string_view)) : out_(out), drop_(drop) {}

    // False on a negative zero, which the caller cannot write exactly from the tape.
    bool write(dom::element e) {
        switch (e.type()) {
            case Type::NULL_VALUE: out_ += "null"; return true;
            case Type::BOOL: out_ += e.get_bool().value_unsafe() ? "true" : "false"; return true;
            case Type::INT64: return number(e.get_int64().value_unsafe());
            case Type::UINT64: return number(e.get_uint64().value_unsafe());
            case Type::DOUBLE: {
                const double d = e.get_double().value_unsafe();
                if (d == 0.0 && std::signbit(d)) return false;
                char buf[64];
                char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
                out_.append(buf, end);
                return true;
            }
            case Type::STRING: text(e.get_string().value_unsafe()); return true;
            case Type::ARRAY: {
                out_ += '[';
                bool first = true;
                const dom::array arr = e.get_array().value_unsafe();
                for (dom::element child : arr) {
                    if (!first) out_ += ',';
                    first = false;
                    if (!write(child)) return false;
                }
                out_ += ']';
                return true;
            }
            case Type::OBJECT: return object(e.get_object().value_unsafe());
        }
        return false;
    }

private:
    struct Member {
        std::string_view key;
        std::size_t order;
        dom::element value;
    };

    template <class Int>
    bool number(Int v) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, res.ptr);
        return true;
    }

    // Members sorted by name as std::map orders them; of a repeated name the last one stays.
    // One stack of members serves every depth, so objects cost no allocation of their own.
    bool object(dom::object obj) {
        const std::size_t base = members_.size();
        std::size_t order = 0;
        for (auto field : obj)
            if (!drop_(field.key)) members_.push_back({field.key, order++, field.value});
        std::sort(members_.begin() + static_cast<std::ptrdiff_t>(base), members_.end(),
                  [](const Member& a, const Member& b) { return a.key != b.key ? a.key < b.key : a.order < b.order; });
        out_ += '{';
        bool first = true;
        const std::size_t end = members_.size();
        for (std::size_t i = base; i < end; ++i) {
            if (i + 1 < end && members_[i + 1].key == members_[i].key) continue;
            if (!first) out_ += ',';
            first = false;
            text(members_[i].key);
            out_ += ':';
            if (!write(members_[i].value)) return false;
        }
        out_ += '}';
        members_.resize(base);
        return true;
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
        out_ += '"';
        std::size_t run = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if ((i & 7) == 0 && i + 8 <= s.size()) {
                std::uint64_t w;
                std::memcpy(&w, s.data() + i, sizeof w);
                if (!any_special(w)) {
                    i += 7;
                    continue;
                }
            }
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            out_.append(s.data() + run, i - run);
            run = i + 1;
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default:
                    out_ += "\\u00";
                    out_ += hex[c >> 4];
                    out_ += hex[c & 0xF];
            }
        }
        out_.append(s.data() + run, s.size() - run);
        out_ += '"';
    }

    std::string& out_;
    bool (*drop_)(std::string_view);
    std::vector<Member> members_;
};

bool parse_into(MatchDoc::Impl& impl, const std::string& text) {
    Workspace& ws = workspace();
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

View View::Elements::iterator::operator*() const {
    return ViewAccess::view(*ViewAccess::arr_iter(*this));
}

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
    Workspace& ws = workspace();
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
    out.reserve(impl_->text.size());
    CompactWriter writer(out, drop);
    if (!writer.write(impl_->doc.root())) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace analysis
