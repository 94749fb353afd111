#pragma once
// The match cache: one file per match ("<match id>.json") and index.json, which lists the cached
// matches newest first with their players, at most 50. Files are replaced through
// "<name>.json.tmp" and a rename, so a reader sees the old or the new file, never part of one;
// merges are serialised by match_cache_lock(). Disk failures are silent.
//
// The free functions work on core::match_dir and do nothing (or return empty results) while it
// is unset; MatchCache does the same work on any folder.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/match_doc.h"
#include "core/json_util.h"

namespace analysis {

inline constexpr std::size_t kMatchCacheSize = 50;

// 1 to 64 bytes, each an ASCII letter, digit or hyphen. No file name is built from anything else.
bool valid_match_id(std::string_view id);

// Removes, at any depth, every object member whose name contains "location" in any ASCII case.
void scrub_location_keys(core::Json& value);

// Writes `bytes` to `path` with its extension replaced by "json.tmp", then renames that over
// `path`. False when either step fails (a temporary file not moved stays where it is).
bool write_atomic(const std::filesystem::path& path, std::string_view bytes);

// {"owner": null, "riotId": "", "updatedAt": 0, "matches": []}
core::Json default_match_index();

// The index entry of a document: {"id", "at" (a float), "players"}; nullopt when its
// "matchInfo"."matchId" is not a valid match id.
std::optional<core::Json> match_index_entry(const MatchDoc& doc);

// Whether a cached file's document is the match `id`, as far as an analysis needs one: an object
// whose "matchInfo" is an object with the text "matchId" equal to `id`, and whose "players" is an
// array with at least one player to summarise (an object with a text "puuid" or "subject").
// Everything else a summary reads falls back to its default when missing or of another type.
bool holds_match(View root, std::string_view id);

// The process-wide lock a merge holds from reading the index to writing it back.
std::mutex& match_cache_lock();

class MatchCache {
public:
    explicit MatchCache(std::filesystem::path dir) : dir_(std::move(dir)) {}
    const std::filesystem::path& dir() const { return dir_; }

    // The match file of a valid id; nullopt for any other text.
    std::optional<std::filesystem::path> match_file(std::string_view id) const;

    // index.json when it is an object with a "matches" array, else the default index.
    core::Json load_index() const;
    // A valid id that index.json lists and whose match file exists.
    bool match_is_cached(std::string_view id) const;
    // The cached matches that `player` played, newest first, at most `limit` (0: no limit).
    // Files that are missing or hold no match (holds_match) are skipped and do not count; a file
    // that does not parse, holds no match or is above MatchDoc::kMaxFileBytes (never read then)
    // is removed, so the match is downloaded again.
    std::vector<MatchDoc> cached_matches_for(std::string_view player, std::size_t limit) const;
    // The same matches, each read into the thread's reused document and handed to fn, which
    // must not keep the view (MatchDoc::visit_file); nothing is copied. Returns how many were
    // visited.
    std::size_t visit_cached_matches(std::string_view player, std::size_t limit,
                                     const std::function<void(View match)>& fn) const;
    // How many entries of `index` list `player` and have their match file: what the cache holds
    // of the player, from the files' metadata alone.
    std::size_t count_held(const core::Json& index, std::string_view player) const;
    // Adds downloaded documents (scrubbed) and rewrites the index: newest first, at most 50,
    // "owner" = player, "riotId" when given, "updatedAt" when something was added. The new match
    // files are in place (platform::replace_unflushed) before the index is written. Entries whose
    // match file is gone (or that name none) leave the index. Match files the index does not list
    // (an index that cannot be read lists none) are taken in, or removed when they do not read as
    // their match; files of dropped entries are deleted once the new index is in place. A merge
    // stopped at any point thus loses no match for good.
    void merge_matches(const std::vector<MatchDoc>& docs, std::string_view player, std::string_view riot_id) const;

private:
    std::filesystem::path index_path() const { return dir_ / "index.json"; }
    // The index, or nullopt when index.json is missing or unusable.
    std::optional<core::Json> read_index() const;
    // Appends an entry for each readable match file that `entries` does not list; removes
    // unreadable ones and leftover temporary files.
    void take_in_unlisted(core::Json& entries) const;
    // Removes the match file of `id` unless it reads as that match (it may have been replaced
    // since it was refused).
    void discard_if_corrupt(const std::filesystem::path& file, std::string_view id) const;
    // An entry with a valid id whose match file is there (or cannot be told to be gone).
    bool has_file(const core::Json& entry) const;
    // Reads one match file, given with its id; false when it holds no usable match.
    using FileReader = std::function<bool(const std::filesystem::path& file, std::string_view id)>;
    // Calls read with the file of each cached match of `player`, newest first, until `limit`
    // reads succeeded; a file read refuses is discarded if it is damaged. Returns the successes.
    std::size_t read_cached(std::string_view player, std::size_t limit, const FileReader& read) const;

    std::filesystem::path dir_;
};

// The same operations on core::match_dir.
core::Json load_index();
bool match_is_cached(std::string_view id);
std::vector<MatchDoc> cached_matches_for(std::string_view player, std::size_t limit);
std::size_t visit_cached_matches(std::string_view player, std::size_t limit, const std::function<void(View match)>& fn);
std::size_t count_held(const core::Json& index, std::string_view player);
void merge_matches(const std::vector<MatchDoc>& docs, std::string_view player, std::string_view riot_id);

}  // namespace analysis
