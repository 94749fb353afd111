#include "analysis/match_workspace.h"

#include <memory>
#include <system_error>
#include <vector>

#include "analysis/library_internals.h"
#include "analysis/match_doc.h"
#include "platform/fs.h"
#include "platform/memory.h"

namespace analysis {

namespace dom = simdjson::dom;

namespace {

struct Workspaces {
    std::vector<std::unique_ptr<Workspace>> stack;
    std::size_t visiting = 0;  // workspaces below this one hold a visited document
};

Workspaces& workspaces() {
    thread_local Workspaces ws;
    return ws;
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

}  // namespace

Workspace& workspace() {
    Workspaces& all = workspaces();
    while (all.stack.size() <= all.visiting) all.stack.push_back(std::make_unique<Workspace>());
    return *all.stack[all.visiting];
}

UseOf::~UseOf() { release_if_outsized(ws_); }

VisitHold::VisitHold() : ws_(workspace()) { ++workspaces().visiting; }

VisitHold::~VisitHold() {
    --workspaces().visiting;
    release_if_outsized(ws_);
}

FileRead read_into(Workspace& ws, const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > MatchDoc::kMaxFileBytes) return FileRead::failed;
    std::string& text = ws.file;
    if (!platform::read_whole(file, text, ec, simdjson::SIMDJSON_PADDING) || text.size() > MatchDoc::kMaxFileBytes)
        return FileRead::failed;
    if (ws.parser.parse_into_document(ws.work, text.data(), text.size(), false).error()) return FileRead::refused;
    return FileRead::parsed;
}

bool parse_into(dom::document& out, const std::string& text) {
    const UseOf use(workspace());
    Workspace& ws = use.ws();
    // Without room for simdjson's padding after the text, the parser reads from its own reused
    // copy, which costs less than growing the caller's string.
    const bool padded = text.capacity() >= text.size() + simdjson::SIMDJSON_PADDING;
    auto result = ws.parser.parse_into_document(ws.work, text.data(), text.size(), !padded);
    if (result.error()) return false;
    internals::tape::copy_used(ws.work, out);
    return true;
}

std::size_t workspaces_held_bytes() {
    std::size_t held = 0;
    for (const auto& ws : workspaces().stack) held += ws->parser.capacity() + ws->work.capacity() + ws->file.capacity();
    return held;
}

}  // namespace analysis
