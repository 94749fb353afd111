#pragma once
// A match document (150 to 300 KB of JSON) read through simdjson, with the reading rules of the
// analysis: numbers read as doubles, a missing member or a member of another type gives the
// default. Copies share the parsed document.
//
// Views are small values (two words) that point into the parsed document: a View, and every text
// it hands out, stays valid while the MatchDoc it came from (or a copy of it) is alive.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace analysis {

class MatchDoc;

// A read-only view of one value inside a MatchDoc. A default-constructed View is "missing".
class View {
public:
    View() = default;

    bool missing() const;
    bool is_null() const;
    bool is_object() const;
    bool is_array() const;
    bool is_string() const;
    bool is_number() const;
    bool is_bool() const;
    // A JSON integer (no fraction or exponent in the text).
    bool is_integer() const;

    // Member of an object; missing for anything else. With repeated names the first one counts.
    View operator[](std::string_view key) const;
    // Catches view[0], which would otherwise read as a member named by a null pointer.
    View operator[](std::size_t) const = delete;
    // Element of an array; missing past the end or for anything else. Walks the array: use
    // elements() to visit them all.
    View at(std::size_t i) const;
    // Number of elements of an array (0 for anything else).
    std::size_t size() const;

    double num(double def = 0.0) const;
    std::string_view str(std::string_view def = "") const;
    bool boolean(bool def = false) const;
    // A JSON integer that fits a signed 64-bit integer; def for a float, a larger integer or
    // anything else.
    std::int64_t int64(std::int64_t def = 0) const;

    // JSON equality: same type and value, an integer never equals a float, texts byte for byte,
    // arrays and objects deeply. A missing view equals nothing, not even another missing view.
    bool same_value(const View& other) const;

    // Iterates array elements: for (View v : view.elements()).
    class Elements;
    Elements elements() const;

    // This value as nlohmann::json (for small pieces only); null when missing.
    nlohmann::json to_json() const;

private:
    friend class MatchDoc;
    friend struct ViewAccess;
    // A simdjson::dom::element, kept as raw words so this header stays free of simdjson.
    const void* doc_ = nullptr;
    std::size_t index_ = 0;
};

class View::Elements {
public:
    class iterator {
    public:
        View operator*() const;
        iterator& operator++();
        bool operator!=(const iterator& o) const { return index_ != o.index_ || doc_ != o.doc_; }
    private:
        friend class View;
        friend struct ViewAccess;
        const void* doc_ = nullptr;
        std::size_t index_ = 0;
    };
    iterator begin() const { return begin_; }
    iterator end() const { return end_; }
private:
    friend class View;
    iterator begin_, end_;
};

class MatchDoc {
public:
    // Parses JSON text; nullopt when it is not valid JSON (or nests deeper than 1024 levels).
    static std::optional<MatchDoc> parse(std::string text);
    static MatchDoc from_json(const nlohmann::json& j);
    // Reads and parses a match file through the thread's parser and padded buffer, reused from
    // file to file, so a file costs its read and parse and no fresh buffers. The document keeps
    // no text (text() is empty but for a file only parse()'s slow road reads). nullopt when the
    // file cannot be read, is larger than kMaxFileBytes or is not JSON.
    static std::optional<MatchDoc> read_file(const std::filesystem::path& file);
    static constexpr std::size_t kMaxFileBytes = 64u << 20;
    // Reads and parses a match file as read_file does, then calls fn with its root: the view
    // points into the thread's own reused document, valid until fn returns, and nothing is
    // copied. A parse, read or visit started inside fn gets a document of its own. False (fn not
    // called) where read_file gives nullopt.
    static bool visit_file(const std::filesystem::path& file, const std::function<void(View root)>& fn);
    // The thread's reused parsers, documents and buffers keep their room between documents up
    // to a text of this size; after a larger one (the end of its visit, read or parse, or of
    // writing its compact text) they give it back.
    static constexpr std::size_t kKeptDocBytes = 1u << 20;
    // The bytes of text the calling thread's reused parsers, documents and buffers have room
    // for (their capacities summed; what they hold grows with it).
    static std::size_t thread_held_bytes();

    // Missing for a default-constructed MatchDoc.
    View root() const;
    // The JSON text the document was parsed from.
    const std::string& text() const;
    // The whole document as nlohmann::json (used when the cache rewrites a document).
    nlohmann::json to_json() const;
    // The document as nlohmann/json's compact text of the same text would be (members sorted by
    // name, of a repeated name the last one, numbers written alike), leaving out at any depth each
    // member whose name `drop` accepts. Written from the parsed document in one pass; nullopt when
    // that text cannot be told from it: a document read through the fallback, or a negative zero
    // (whose tape word is the same for "-0", an integer, and "-0.0").
    std::optional<std::string> compact_text(bool (*drop)(std::string_view name)) const;
    // The same into `out` (cleared first, its buffer reused); false (out empty) where the one
    // above gives nullopt.
    bool compact_text(bool (*drop)(std::string_view name), std::string& out) const;

    struct Impl;
private:
    std::shared_ptr<const Impl> impl_;
};

}  // namespace analysis
