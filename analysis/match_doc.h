#pragma once
// A match document (150 to 300 KB of JSON) read through simdjson, with the reading rules of the
// analysis: numbers read as doubles, a missing member or a member of another type gives the
// default. Copies share the parsed document.
#include <cstddef>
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

    // Member of an object; missing for anything else.
    View operator[](std::string_view key) const;
    // Element of an array; missing past the end or for anything else.
    View at(std::size_t i) const;
    // Number of elements of an array (0 for anything else).
    std::size_t size() const;

    double num(double def = 0.0) const;
    std::string_view str(std::string_view def = "") const;
    bool boolean(bool def = false) const;

    // Iterates array elements: for (View v : view.elements()).
    class Elements;
    Elements elements() const;

    // This value as nlohmann::json (for small pieces only).
    nlohmann::json to_json() const;

    struct Rep;
    explicit View(std::shared_ptr<const Rep> rep);

private:
    std::shared_ptr<const Rep> rep_;
};

class View::Elements {
public:
    class iterator {
    public:
        iterator(const View* arr, std::size_t i) : arr_(arr), i_(i) {}
        View operator*() const { return arr_->at(i_); }
        iterator& operator++() { ++i_; return *this; }
        bool operator!=(const iterator& o) const { return i_ != o.i_; }
    private:
        const View* arr_;
        std::size_t i_;
    };
    explicit Elements(View arr) : arr_(std::move(arr)), n_(arr_.size()) {}
    iterator begin() const { return {&arr_, 0}; }
    iterator end() const { return {&arr_, n_}; }
private:
    View arr_;
    std::size_t n_;
};

class MatchDoc {
public:
    // Parses JSON text; nullopt when it is not valid JSON.
    static std::optional<MatchDoc> parse(std::string text);
    static MatchDoc from_json(const nlohmann::json& j);

    View root() const;
    // The JSON text the document was parsed from.
    const std::string& text() const;
    // The whole document as nlohmann::json (used when the cache rewrites a document).
    nlohmann::json to_json() const;

    struct Impl;
private:
    std::shared_ptr<const Impl> impl_;
};

}  // namespace analysis
