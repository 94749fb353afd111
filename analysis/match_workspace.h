#pragma once
// Internal to the analysis library: the match documents' own sources include it.
//
// The calling thread's reused simdjson parsers, working documents and file buffers. One parser
// and one working document per thread: their buffers are reused from one match to the next, and
// each MatchDoc then gets a copy of only the part of the tape and of the string buffer that its
// document uses (a fresh simdjson document reserves about ten times the text). A visit keeps its
// workspace's document in use: a parse started inside it takes the next one.
#include <cstddef>
#include <filesystem>
#include <string>

#include <simdjson.h>

namespace analysis {

struct Workspace {
    simdjson::dom::parser parser;
    simdjson::dom::document work;
    std::string file;  // the text of read_file, with simdjson's padding after it
};

// The thread's first workspace that no visit holds.
Workspace& workspace();

// Ends one use of a workspace, however the use ends.
class UseOf {
public:
    explicit UseOf(Workspace& ws) : ws_(ws) {}
    ~UseOf();
    UseOf(const UseOf&) = delete;
    UseOf& operator=(const UseOf&) = delete;
    Workspace& ws() const { return ws_; }
private:
    Workspace& ws_;
};

// Holds the free workspace for one visit, so that parses inside it use another.
class VisitHold {
public:
    VisitHold();
    ~VisitHold();
    VisitHold(const VisitHold&) = delete;
    VisitHold& operator=(const VisitHold&) = delete;
    Workspace& ws() const { return ws_; }
private:
    Workspace& ws_;
};

// Reads a file into the workspace's padded buffer and parses it into its working document.
// Refused: read, but not JSON simdjson takes (integers past 64 bits), which may still be JSON
// for MatchDoc::parse's slow road.
enum class FileRead { failed, parsed, refused };
FileRead read_into(Workspace& ws, const std::filesystem::path& file);

// Parses `text` through a free workspace into `out`, which gets a copy of the used part only.
bool parse_into(simdjson::dom::document& out, const std::string& text);

// What the thread's workspaces have room for (their capacities summed).
std::size_t workspaces_held_bytes();

}  // namespace analysis
