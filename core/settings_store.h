#pragma once
// The settings store: one JSON object behind one lock, saved whole to settings.json after every
// change. Readers pass their own defaults; the store has none.
#include <filesystem>
#include <mutex>
#include <string>

#include "core/json_util.h"

namespace core {

class Store {
public:
    explicit Store(std::filesystem::path path, Json map = Json::object());

    // A copy of the stored value (null included) when the key exists, else `def`.
    Json get(const std::string& key, Json def) const;
    // Replaces or adds the key and rewrites settings.json through settings.json.tmp while holding
    // the lock; a failed save is ignored and the value stays in memory.
    void set(const std::string& key, Json value);
    std::size_t len() const;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    mutable std::mutex mu_;
    Json map_;
};

// Reads settings.json from the application data folder into a new store. A file that is not one
// JSON object is set aside as settings.corrupt-<pid>.json. Writes "store:load" on failures only.
Store load_settings(const std::filesystem::path& app_dir);

// Moves credentials and settings of the older identifier into this one and removes the old
// folders. `local_dir` is the user's local application data folder, when known. `kill_snapkey`
// (may be null) ends every running SnapKey.exe when the old folder holds "snapkey".
void migrate_legacy(const std::filesystem::path& app_dir, const std::filesystem::path* local_dir,
                    void (*kill_snapkey)());

}  // namespace core
