/*
 * Parses JSON text or files into shared documents and lets callers walk them through small views
 * that own nothing. parse, from_json and read_file fill an Impl, root() hands out the first View,
 * and each lookup rebuilds a simdjson handle from the view's two words, asks simdjson, and wraps
 * the answer again. A failed lookup gives a missing view, which later lookups and reads accept, so
 * chains need no checks between steps. Views point into the document's tape and must not outlive
 * it; visit_file lends one only for the length of a callback.
 */
#include "analysis/match_doc.h"

#include <memory>

#include "analysis/compact_writer.h"
#include "analysis/library_internals.h"
#include "analysis/match_workspace.h"
#include "core/json_util.h"

namespace analysis {

namespace dom = simdjson::dom;

struct MatchDoc::Impl {
    // Empty for a document that read_file took straight from the workspace. After the nlohmann
    // detour it still holds the caller's original text, while doc is parsed from the rewrite.
    std::string text;
    dom::document doc;
    // False when only the text was kept; root() then gives a missing view.
    bool ok = false;
    // Parsed from `text` itself, not from nlohmann's rewrite of it.
    bool direct = false;
};

// Views and iterators keep simdjson's own two-word handles as raw words.
struct ViewAccess {
    using Words = internals::HandleWords;
    static View view(dom::element e) {
        const Words w = internals::words_of(e);
        View v;
        v.doc_ = w.doc;
        v.index_ = w.index;
        return v;
    }
    // Only for views that are not missing.
    static dom::element elem(const View& v) { return internals::handle_of<dom::element>(Words{v.doc_, v.index_}); }
    static View::Elements::iterator iter(dom::array::iterator it) {
        const Words w = internals::words_of(it);
        View::Elements::iterator out;
        out.doc_ = w.doc;
        out.index_ = w.index;
        return out;
    }
    static dom::array::iterator arr_iter(const View::Elements::iterator& it) {
        return internals::handle_of<dom::array::iterator>(Words{it.doc_, it.index_});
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
                // Looked up by name, so member order does not matter: {"a":1,"b":2} equals
                // {"b":2,"a":1}. Each lookup scans y from its start, which makes wide objects
                // quadratic to compare.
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

}  // namespace

bool View::missing() const { return doc_ == nullptr; }
// A JSON null is present in the document, so this is true only for it and false for a missing
// view.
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

// Goes by how the number was stored, not by its value: 3.0 is a double and gives false.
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

// simdjson steps through the array from its start to reach i, so a loop over at() is quadratic;
// elements() moves one step per item.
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

// simdjson converts stored integers here too, so 7 reads as 7.0; integers beyond 2^53 may be
// rounded. Other types give def.
double View::num(double def) const {
    if (!doc_) return def;
    auto d = ViewAccess::elem(*this).get_double();
    return d.error() ? def : d.value_unsafe();
}

// The returned view points into the document's string buffer, or is def itself, so it lives no
// longer than its source.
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

// simdjson stores an integer as unsigned only when it exceeds the signed range, so
// 9223372036854775808 gives def, as does 3.0.
std::int64_t View::int64(std::int64_t def) const {
    if (!doc_) return def;
    dom::element e = ViewAccess::elem(*this);
    if (e.type() != Type::INT64) return def;
    return e.get_int64().value_unsafe();
}

// A missing view equals nothing, not even another missing view.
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

// The handle is rebuilt as a copy, so the advanced position has to be stored back into this
// iterator.
View::Elements::iterator& View::Elements::iterator::operator++() {
    auto it = ViewAccess::arr_iter(*this);
    ++it;
    *this = ViewAccess::iter(it);
    return *this;
}

// Missing and JSON null both come out as null here; missing() tells them apart beforehand.
nlohmann::json View::to_json() const {
    if (!doc_) return nullptr;
    return element_json(ViewAccess::elem(*this));
}

// For 18446744073709551616 (2^64) the first parse fails, nlohmann reads a double, and its rewrite
// is what doc holds. text() still shows the original digits, but direct stays false, so
// compact_text refuses the document. The text is moved into place last because both attempts read
// it.
std::optional<MatchDoc> MatchDoc::parse(std::string text) {
    auto impl = std::make_shared<Impl>();
    impl->direct = parse_into(impl->doc, text);
    if (!impl->direct) {
        // simdjson refuses some valid JSON (integers beyond 64 bits); nlohmann reads those as
        // floats, and its compact text is then readable here.
        auto j = core::parse_json(text);
        if (!j) return std::nullopt;
        if (!parse_into(impl->doc, core::dump_compact(*j))) return std::nullopt;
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
    // The first dump was moved into parse, so it is made again.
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
    // The workspace is used again for other reads, so the result gets its own copy, cut to the
    // words and string bytes in use.
    internals::tape::copy_used(ws.work, impl->doc);
    impl->direct = true;
    impl->ok = true;
    MatchDoc doc;
    doc.impl_ = std::move(impl);
    return doc;
}

// False means fn was not called. The view passed to fn, and any taken from it, must not be kept:
// they point into the held workspace or into a local document that ends with this call.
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

std::size_t MatchDoc::thread_held_bytes() { return compact_scratch_bytes() + workspaces_held_bytes(); }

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

// A document that took the nlohmann detour is refused because its oversized integers are already
// doubles on the tape. A negative zero also gives false, with out empty. Of a repeated name this
// keeps the last member, whereas to_json keeps the first: {"a":1,"a":2} is written as {"a":2} but
// converts to {"a":1}.
bool MatchDoc::compact_text(bool (*drop)(std::string_view name), std::string& out) const {
    out.clear();
    if (!impl_ || !impl_->ok || !impl_->direct) return false;
    return write_compact(impl_->doc, drop, out);
}

}  // namespace analysis
