#pragma once
// Internal to the analysis library: the match documents' own sources include it.
//
// nlohmann/json's compact text of a parsed simdjson document, written from its tape in one pass
// (what MatchDoc::compact_text returns).
#include <cstddef>
#include <string>
#include <string_view>

#include <simdjson.h>

namespace analysis {

// Writes `doc` as nlohmann/json's compact text of the same text would be (members sorted by
// name, of a repeated name the last one), leaving out at any depth each member whose name `drop`
// accepts, into `out` (replaced). False (out empty) on a negative zero, which cannot be written
// exactly from the tape.
bool write_compact(const simdjson::dom::document& doc, bool (*drop)(std::string_view name), std::string& out);

// The bytes the calling thread's scratch buffer for the writing has room for.
std::size_t compact_scratch_bytes();

}  // namespace analysis
