/*
 * Keeps the settings in memory as one JSON object and saves it after each change. load_settings
 * builds the store from the file or starts an empty one; get and set then share the map under the
 * mutex. migrate_legacy works on files and credentials directly, not through a Store, so it has to
 * run before load_settings for copied settings to be seen in the same run.
 */
#include "core/settings_store.h"

#include <system_error>

#include "core/app_paths.h"
#include "core/credentials.h"
#include "core/event_log.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace core {

Store::Store(std::filesystem::path path, Json map) : path_(std::move(path)), map_(std::move(map)) {
    // get and set look values up by key, so the map has to be an object whatever was passed in.
    if (!map_.is_object()) map_ = Json::object();
}

Json Store::get(const std::string& key, Json def) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = map_.find(key);
    return it == map_.end() ? def : *it;
}

void Store::set(const std::string& key, Json value) {
    // Held through the save: every save uses the same temporary name, and an older copy must not
    // land on disk after a newer one.
    std::lock_guard<std::mutex> lock(mu_);
    map_[key] = std::move(value);
    auto tmp = path_;
    tmp += ".tmp";
    platform::replace_via_temp(path_, tmp, dump_indented(map_));
}

std::size_t Store::len() const {
    std::lock_guard<std::mutex> lock(mu_);
    return map_.size();
}

// Store holds a mutex and so can be neither copied nor moved; each return builds it directly in
// the caller's object.
Store load_settings(const std::filesystem::path& app_dir) {
    const auto path = app_dir / "settings.json";
    std::string bytes;
    std::error_code ec;
    if (!platform::read_whole(path, bytes, ec)) {
        if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
            log_step("store:load", {{"ok", false}, {"why", "read"}});
        return Store(path);
    }
    auto parsed = parse_json(bytes);
    if (!parsed || !parsed->is_object()) {
        auto backup = app_dir / ("settings.corrupt-" + std::to_string(platform::current_pid()) + ".json");
        // Moving the file away keeps the next save from overwriting the text that could not be
        // parsed.
        std::filesystem::rename(path, backup, ec);
        log_step("store:load", {{"ok", false}, {"why", "parse"}, {"backup", !ec}});
        return Store(path);
    }
    return Store(path, std::move(*parsed));
}

void migrate_legacy(const std::filesystem::path& app_dir, const std::filesystem::path* local_dir,
                    void (*kill_snapkey)()) {
    int moved = 0;
    for (const char* user : {"token", "riotKey"}) {
        auto old_secret = secret_get_from(kLegacyService, user);
        if (!old_secret) continue;
        // A secret already under the new service wins. Otherwise the new one is written before the
        // old one is deleted, so a stop in between leaves at least one copy.
        if (!secret_get_from(kService, user)) {
            if (!secret_set_in(kService, user, *old_secret)) continue;  // keep the old one for next time
        }
        secret_set_in(kLegacyService, user, std::nullopt);
        ++moved;
    }

    bool settings = false, removed = false;
    std::error_code ec;
    const auto old_dir = app_dir.parent_path() / kLegacyIdentifier;
    if (std::filesystem::is_directory(old_dir, ec)) {
        if (std::filesystem::exists(old_dir / "snapkey", ec) && kill_snapkey) kill_snapkey();
        const auto new_settings = app_dir / "settings.json";
        const auto old_settings = old_dir / "settings.json";
        if (!std::filesystem::exists(new_settings, ec) && std::filesystem::exists(old_settings, ec)) {
            // Copied through the temporary file, so a failed copy leaves no partial settings.json
            // behind (which would count as copied and let the old folder go).
            std::string bytes;
            std::error_code rec;
            auto tmp = new_settings;
            tmp += ".tmp";
            settings =
                platform::read_whole(old_settings, bytes, rec) && platform::replace_via_temp(new_settings, tmp, bytes);
        }
        if (!std::filesystem::exists(new_settings, ec) && std::filesystem::exists(old_settings, ec)) {
            removed = false;  // the copy failed: keep the old settings for the next start
        } else {
            // Reached when new settings exist, copied now or there before, or when the old folder
            // had none to copy.
            std::error_code rec;
            std::filesystem::remove_all(old_dir, rec);
            removed = !rec;
        }
    }
    if (local_dir) {
        std::error_code lec;
        std::filesystem::remove_all(*local_dir / kLegacyIdentifier, lec);
    }
    if (moved > 0 || settings || removed)
        log_step("store:migrate", {{"secrets", moved}, {"settings", settings}, {"removed", removed}});
}

}  // namespace core
