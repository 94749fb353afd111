#include "analysis/matchstore/match_cache.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <system_error>

#include "core/app_paths.h"
#include "core/clock.h"
#include "platform/fs.h"

namespace analysis {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "location" in any ASCII case. Setting bit 5 of each byte turns exactly the capitals of the
// word's letters into the word's own letters, so eight bytes compare at once.
bool names_location(std::string_view name) {
    static constexpr char word[] = "location";
    std::uint64_t target;
    std::memcpy(&target, word, sizeof target);
    for (std::size_t i = 0; i + sizeof target <= name.size(); ++i) {
        std::uint64_t w;
        std::memcpy(&w, name.data() + i, sizeof w);
        if ((w | 0x2020202020202020ULL) == target) return true;
    }
    return false;
}

// "at" of an entry for ordering; anything but a number counts as 0.
double entry_at(const core::Json& entry) {
    if (!entry.is_object()) return 0.0;
    auto at = entry.find("at");
    return at != entry.end() && at->is_number() ? at->get<double>() : 0.0;
}

const std::string* entry_id(const core::Json& entry) {
    if (!entry.is_object()) return nullptr;
    auto id = entry.find("id");
    return id != entry.end() && id->is_string() ? &id->get_ref<const std::string&>() : nullptr;
}

// The entry's "players" holds `player`.
bool lists_player(const core::Json& entry, std::string_view player) {
    if (!entry.is_object()) return false;
    auto players = entry.find("players");
    if (players == entry.end() || !players->is_array()) return false;
    return std::any_of(players->begin(), players->end(),
                       [&](const core::Json& p) { return p.is_string() && p.get_ref<const std::string&>() == player; });
}

bool listed(const core::Json& entries, const std::string& id) {
    return std::any_of(entries.begin(), entries.end(), [&](const core::Json& e) {
        const std::string* eid = entry_id(e);
        return eid && *eid == id;
    });
}

std::filesystem::path temp_of(const std::filesystem::path& path) {
    auto tmp = path;
    tmp.replace_extension("json.tmp");
    return tmp;
}

// The document as stored: its own JSON (numbers exactly as downloaded), scrubbed, compact, into
// `text`. Written straight from the parsed document; the rare one that cannot be goes through
// nlohmann.
void stored_text(const MatchDoc& doc, std::string& text) {
    if (doc.compact_text(names_location, text)) return;
    std::optional<core::Json> j = core::parse_json(doc.text());
    core::Json value = j ? std::move(*j) : doc.to_json();
    scrub_location_keys(value);
    text = core::dump_compact(value);
}

bool is_match_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

bool valid_match_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), is_match_id_char);
}

void scrub_location_keys(core::Json& value) {
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end();) {
            if (names_location(it.key())) it = value.erase(it);
            else ++it;
        }
        for (auto& member : value) scrub_location_keys(member);
    } else if (value.is_array()) {
        for (auto& element : value) scrub_location_keys(element);
    }
}

bool write_atomic(const std::filesystem::path& path, std::string_view bytes) {
    return platform::replace_via_temp(path, temp_of(path), bytes);
}

core::Json default_match_index() {
    return {{"owner", nullptr}, {"riotId", ""}, {"updatedAt", 0}, {"matches", core::Json::array()}};
}

std::optional<core::Json> match_index_entry(const MatchDoc& doc) {
    const View root = doc.root();
    const View id = root["matchInfo"]["matchId"];
    if (!id.is_string() || !valid_match_id(id.str())) return std::nullopt;
    core::Json players = core::Json::array();
    for (View p : root["players"].elements()) {
        if (!p.is_object()) continue;
        if (p["puuid"].is_string()) players.push_back(std::string(p["puuid"].str()));
        else if (p["subject"].is_string()) players.push_back(std::string(p["subject"].str()));
    }
    const View start = root["matchInfo"]["gameStartMillis"];
    const double at = start.is_number() ? start.num() : 0.0;
    return core::Json{{"id", std::string(id.str())}, {"at", at}, {"players", std::move(players)}};
}

bool holds_match(View root, std::string_view id) {
    if (!root["matchInfo"].is_object()) return false;
    const View match_id = root["matchInfo"]["matchId"];
    if (!match_id.is_string() || match_id.str() != id) return false;
    for (View p : root["players"].elements())
        if (p["puuid"].is_string() || p["subject"].is_string()) return true;
    return false;
}

std::mutex& match_cache_lock() {
    static std::mutex m;
    return m;
}

std::optional<std::filesystem::path> MatchCache::match_file(std::string_view id) const {
    if (!valid_match_id(id)) return std::nullopt;
    // "index" would name the index file itself.
    std::string lowered(id);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), ascii_lower);
    if (lowered == "index") return std::nullopt;
    return dir_ / (std::string(id) + ".json");
}

std::optional<core::Json> MatchCache::read_index() const {
    std::string bytes;
    std::error_code ec;
    if (!platform::read_whole(index_path(), bytes, ec)) return std::nullopt;
    auto parsed = core::parse_json(bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto matches = parsed->find("matches");
    if (matches == parsed->end() || !matches->is_array()) return std::nullopt;
    return parsed;
}

core::Json MatchCache::load_index() const {
    auto index = read_index();
    return index ? std::move(*index) : default_match_index();
}

bool MatchCache::match_is_cached(std::string_view id) const {
    auto file = match_file(id);
    if (!file) return false;
    auto index = read_index();
    if (!index || !listed((*index)["matches"], std::string(id))) return false;
    std::error_code ec;
    return std::filesystem::exists(*file, ec);
}

namespace {
// Whether a match file can be read at all, from its metadata: one above the reader's limit never
// is, so it is not read to find that out. nullopt when its size cannot be read (it is gone).
std::optional<bool> readable_size(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    return size <= MatchDoc::kMaxFileBytes;
}
}  // namespace

bool MatchCache::has_file(const core::Json& entry) const {
    const std::string* id = entry_id(entry);
    auto file = id ? match_file(*id) : std::nullopt;
    if (!file) return false;
    std::error_code ec;
    // Only a file certainly gone counts as gone.
    return std::filesystem::exists(*file, ec) || ec;
}

std::size_t MatchCache::count_held(const core::Json& index, std::string_view player) const {
    const core::Json* matches = core::find_member(index, "matches");
    if (!matches || !matches->is_array()) return 0;
    return static_cast<std::size_t>(std::count_if(matches->begin(), matches->end(), [&](const core::Json& entry) {
        return lists_player(entry, player) && has_file(entry);
    }));
}

void MatchCache::discard_if_corrupt(const std::filesystem::path& file, std::string_view id) const {
    // Under the merge lock, so a file a merge has just put in place is never the one removed.
    std::lock_guard<std::mutex> lock(match_cache_lock());
    const std::optional<bool> readable = readable_size(file);
    if (!readable) return;
    std::error_code ec;
    if (*readable) {
        std::string bytes;
        if (!platform::read_whole(file, bytes, ec)) return;
        auto doc = MatchDoc::parse(std::move(bytes));
        if (doc && holds_match(doc->root(), id)) return;
    }
    std::filesystem::remove(file, ec);
}

std::size_t MatchCache::read_cached(std::string_view player, std::size_t limit, const FileReader& read) const {
    std::size_t count = 0;
    const core::Json index = load_index();
    for (const core::Json& entry : index["matches"]) {
        if (limit != 0 && count >= limit) break;
        if (!lists_player(entry, player)) continue;
        const std::string* id = entry_id(entry);
        if (!id) continue;
        auto file = match_file(*id);
        if (!file) continue;
        if (read(*file, *id)) ++count;
        else discard_if_corrupt(*file, *id);
    }
    return count;
}

std::vector<MatchDoc> MatchCache::cached_matches_for(std::string_view player, std::size_t limit) const {
    std::vector<MatchDoc> out;
    read_cached(player, limit, [&](const std::filesystem::path& file, std::string_view id) {
        auto doc = MatchDoc::read_file(file);
        if (!doc || !holds_match(doc->root(), id)) return false;
        out.push_back(std::move(*doc));
        return true;
    });
    return out;
}

std::size_t MatchCache::visit_cached_matches(std::string_view player, std::size_t limit,
                                             const std::function<void(View match)>& fn) const {
    return read_cached(player, limit, [&](const std::filesystem::path& file, std::string_view id) {
        bool visited = false;
        MatchDoc::visit_file(file, [&](View root) {
            if (!holds_match(root, id)) return;
            visited = true;
            fn(root);
        });
        return visited;
    });
}

void MatchCache::take_in_unlisted(core::Json& entries) const {
    std::vector<std::pair<std::string, core::Json>> found;
    std::vector<std::filesystem::path> unreadable;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(dir_, ec)) {
        const auto& path = item.path();
        const std::string name = path.filename().string();
        // A temporary file of a write that never reached its rename.
        if (name.size() > 9 && name.compare(name.size() - 9, 9, ".json.tmp") == 0) {
            unreadable.push_back(path);
            continue;
        }
        if (path.extension() != ".json") continue;
        const std::string stem = path.stem().string();
        if (!match_file(stem) || listed(entries, stem)) continue;
        const std::optional<bool> readable = readable_size(path);
        if (!readable) continue;
        std::string bytes;
        std::error_code read_ec;
        if (*readable && !platform::read_whole(path, bytes, read_ec)) continue;
        auto doc = *readable ? MatchDoc::parse(std::move(bytes)) : std::nullopt;
        auto entry = doc && holds_match(doc->root(), stem) ? match_index_entry(*doc) : std::nullopt;
        if (entry) found.emplace_back(stem, std::move(*entry));
        else unreadable.push_back(path);
    }
    for (const auto& path : unreadable) std::filesystem::remove(path, ec);
    // Directory order is arbitrary; ids give equal start times a fixed order.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [id, entry] : found) entries.push_back(std::move(entry));
}

void MatchCache::merge_matches(const std::vector<MatchDoc>& docs, std::string_view player,
                               std::string_view riot_id) const {
    std::lock_guard<std::mutex> lock(match_cache_lock());
    std::optional<core::Json> loaded = read_index();
    core::Json index = loaded ? std::move(*loaded) : default_match_index();
    // Entries without their match file leave: one removed as damaged or deleted is downloaded
    // again while a source still lists the match. An entry that names no match file has none.
    core::Json entries = core::Json::array();
    for (core::Json& entry : index["matches"])
        if (has_file(entry)) entries.push_back(std::move(entry));
    // Match files no index lists: a merge that was stopped after writing them but before its
    // index, or a missing or damaged index. Taken in here, so no match stays on disk unlisted.
    const std::size_t listed_before = entries.size();
    take_in_unlisted(entries);
    std::size_t added = entries.size() - listed_before;
    // Match files are not flushed to the disk: one that a power cut leaves empty or short does
    // not parse, is removed when read and downloaded again, so no wait for the disk buys anything
    // here. The index, written last, is flushed.
    std::string text;  // one buffer for every file
    for (const MatchDoc& doc : docs) {
        auto entry = match_index_entry(doc);
        if (!entry) continue;
        const std::string id = (*entry)["id"].get<std::string>();
        auto file = match_file(id);
        if (!file) continue;
        // A match listed before or earlier in this download is stored again only when its file
        // is gone (removed as damaged, or deleted).
        const bool is_listed = listed(entries, id);
        if (is_listed) {
            std::error_code ec;
            if (std::filesystem::exists(*file, ec) || ec) continue;
        }
        stored_text(doc, text);
        if (!platform::replace_unflushed(*file, temp_of(*file), text) || is_listed) continue;
        entries.push_back(std::move(*entry));
        ++added;
    }

    std::vector<core::Json> sorted(entries.begin(), entries.end());
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const core::Json& a, const core::Json& b) { return entry_at(a) > entry_at(b); });
    core::Json kept = core::Json::array();
    std::set<std::string> kept_ids;
    for (std::size_t i = 0; i < sorted.size() && i < kMatchCacheSize; ++i) {
        if (const std::string* id = entry_id(sorted[i])) kept_ids.insert(*id);
        kept.push_back(std::move(sorted[i]));
    }
    std::vector<std::filesystem::path> dropped;
    for (std::size_t i = kMatchCacheSize; i < sorted.size(); ++i) {
        const std::string* id = entry_id(sorted[i]);
        // A duplicate entry of a kept match must not take the kept match's file with it.
        if (!id || kept_ids.count(*id)) continue;
        if (auto file = match_file(*id)) dropped.push_back(*file);
    }

    index["owner"] = std::string(player);
    if (!riot_id.empty()) index["riotId"] = std::string(riot_id);
    index["matches"] = std::move(kept);
    if (added > 0) index["updatedAt"] = core::now_ms();
    // Files go only once the index that no longer lists them is in place: stopped in between,
    // the next merge takes them in again and drops them then.
    if (!write_atomic(index_path(), core::dump_compact(index))) return;
    for (const auto& file : dropped) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
}

core::Json load_index() {
    const auto* dir = core::match_dir.get();
    return dir ? MatchCache(*dir).load_index() : default_match_index();
}

bool match_is_cached(std::string_view id) {
    const auto* dir = core::match_dir.get();
    return dir && MatchCache(*dir).match_is_cached(id);
}

std::vector<MatchDoc> cached_matches_for(std::string_view player, std::size_t limit) {
    const auto* dir = core::match_dir.get();
    return dir ? MatchCache(*dir).cached_matches_for(player, limit) : std::vector<MatchDoc>{};
}

std::size_t visit_cached_matches(std::string_view player, std::size_t limit,
                                 const std::function<void(View match)>& fn) {
    const auto* dir = core::match_dir.get();
    return dir ? MatchCache(*dir).visit_cached_matches(player, limit, fn) : 0;
}

std::size_t count_held(const core::Json& index, std::string_view player) {
    const auto* dir = core::match_dir.get();
    return dir ? MatchCache(*dir).count_held(index, player) : 0;
}

void merge_matches(const std::vector<MatchDoc>& docs, std::string_view player, std::string_view riot_id) {
    if (const auto* dir = core::match_dir.get()) MatchCache(*dir).merge_matches(docs, player, riot_id);
}

}  // namespace analysis
