#include "analysis/valclient/content.h"

#include <exception>
#include <map>
#include <mutex>
#include <set>

#include "core/clock.h"
#include "core/event_log.h"
#include "core/runtime.h"
#include "platform/text.h"

#ifndef TSD_CONTENT_API_BASE
#define TSD_CONTENT_API_BASE "https://valorant-api.com"
#endif

namespace analysis {

namespace {

const std::string* text_member(const core::Json& obj, const char* key) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Entries with a text "uuid" and a text "displayName"; later entries replace earlier ones.
void add_named(std::map<std::string, std::string>& table, const std::vector<core::Json>& list) {
    for (const auto& entry : list) {
        if (!entry.is_object()) continue;
        const std::string* uuid = text_member(entry, "uuid");
        const std::string* name = text_member(entry, "displayName");
        if (uuid && name) table[platform::utf8_lower(*uuid)] = *name;
    }
}

// Maps are found by uuid and by map path; a map without a display name still gets both keys.
void add_maps(std::map<std::string, std::string>& table, const std::vector<core::Json>& list) {
    for (const auto& entry : list) {
        if (!entry.is_object()) continue;
        const std::string* shown = text_member(entry, "displayName");
        const std::string name = shown ? *shown : "";
        if (const std::string* uuid = text_member(entry, "uuid")) table[platform::utf8_lower(*uuid)] = name;
        if (const std::string* url = text_member(entry, "mapUrl")) table[platform::utf8_lower(*url)] = name;
    }
}

core::Json table_json(const std::map<std::string, std::string>& table) {
    core::Json out = core::Json::object();
    for (const auto& [k, v] : table) out[k] = v;
    return out;
}

std::map<std::string, std::string> table_from(const core::Json& data, const char* key) {
    std::map<std::string, std::string> out;
    if (!data.is_object()) return out;
    auto it = data.find(key);
    if (it == data.end() || !it->is_object()) return out;
    for (auto e = it->begin(); e != it->end(); ++e)
        if (e->is_string()) out[e.key()] = e->get<std::string>();
    return out;
}

// The fetches from each content API: the one running, and when the last one brought nothing, on
// the process clock. In memory only: a new run asks again at once.
struct ContentFetches {
    std::mutex mu;
    std::set<std::string> running;
    std::map<std::string, std::chrono::steady_clock::time_point> empty_since;
};

ContentFetches& content_fetches() {
    static ContentFetches* f = new ContentFetches;  // never destroyed: tasks may outlive main
    return *f;
}

// Claims the fetch from `base`; false while another caller's fetch from it runs or within the
// pause after one that brought nothing.
bool begin_fetch(const std::string& base, std::chrono::steady_clock::time_point now) {
    auto& f = content_fetches();
    std::lock_guard<std::mutex> lock(f.mu);
    if (f.running.contains(base)) return false;
    auto it = f.empty_since.find(base);
    // A clock that went back (a replaced process clock) ends the pause.
    if (it != f.empty_since.end() && now >= it->second && now - it->second < kContentRetryPause) return false;
    f.running.insert(base);
    return true;
}

void end_fetch(const std::string& base, bool empty, std::chrono::steady_clock::time_point now) {
    auto& f = content_fetches();
    std::lock_guard<std::mutex> lock(f.mu);
    f.running.erase(base);
    if (empty) f.empty_since[base] = now;
    else f.empty_since.erase(base);
}

}  // namespace

std::string default_content_api_base() { return TSD_CONTENT_API_BASE; }

core::Json content_to_json(const ContentTables& tables) {
    return {{"agents", table_json(tables.agents)},
            {"maps", table_json(tables.maps)},
            {"weapons", table_json(tables.weapons)}};
}

ContentTables content_from_json(const core::Json& data) {
    return {table_from(data, "agents"), table_from(data, "maps"), table_from(data, "weapons")};
}

bool content_cache_fresh(const core::Json& cached, std::int64_t now) {
    if (!cached.is_object()) return false;
    auto at = cached.find("at");
    if (at == cached.end()) return false;
    std::int64_t age;
    if (at->is_number_unsigned()) {
        const auto v = at->get<std::uint64_t>();
        age = v >= static_cast<std::uint64_t>(now) ? 0 : now - static_cast<std::int64_t>(v);
    } else if (at->is_number_integer()) {
        const auto v = at->get<std::int64_t>();
        if (v < 0) return false;
        age = v >= now ? 0 : now - v;
    } else {
        return false;  // fractions, exponents, texts
    }
    return age < kContentMaxAgeMs;
}

std::vector<core::Json> fetch_content_list(const std::string& url, std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    const core::HttpClient client = riot_http_client(timeout);
    core::HttpResult r = client.get(url);
    // The status is not looked at: any reply whose body holds a "data" array is used.
    std::vector<core::Json> list;
    if (r.complete()) list = content_list_from_body(r.response.body);
    core::log_step(
        "riot:call",
        {{"kind", "content"}, {"ok", !list.empty()}, {"count", list.size()}, {"ms", core::elapsed_ms(start)}});
    return list;
}

std::vector<core::Json> content_list_from_body(std::string_view body) {
    std::vector<core::Json> list;
    if (auto parsed = core::parse_json(body); parsed && parsed->is_object()) {
        auto data = parsed->find("data");
        if (data != parsed->end() && data->is_array()) list.assign(data->begin(), data->end());
    }
    return list;
}

ContentTables content_tables_from_lists(const std::vector<core::Json>& agents, const std::vector<core::Json>& maps,
                                        const std::vector<core::Json>& weapons) {
    ContentTables tables;
    add_named(tables.agents, agents);
    add_maps(tables.maps, maps);
    add_named(tables.weapons, weapons);
    return tables;
}

ContentTables fetch_content_tables(const ContentOptions& options) {
    const auto agents = fetch_content_list(options.base_url + "/v1/agents?isPlayableCharacter=true", options.timeout);
    const auto maps = fetch_content_list(options.base_url + "/v1/maps", options.timeout);
    const auto weapons = fetch_content_list(options.base_url + "/v1/weapons", options.timeout);
    return content_tables_from_lists(agents, maps, weapons);
}

ContentTables load_content(core::Store& store, const ContentOptions& options) {
    const core::Json cached = store.get("valContent", nullptr);
    const auto cached_tables = [&] {
        const core::Json* data = core::find_member(cached, "data");
        return data ? content_from_json(*data) : ContentTables{};
    };
    if (content_cache_fresh(cached, core::now_ms())) return cached_tables();
    // Against a host that never answers each fetch costs three request limits, and the overlay and
    // the live roster ask every few seconds: while one runs, and for a while after one that brought
    // nothing, the others go on with the stored tables.
    if (!begin_fetch(options.base_url, core::steady_now())) return cached_tables();
    // Released on every way out, after the new tables are stored: a caller that finds no fetch
    // running finds these tables.
    bool empty = true;
    struct Release {
        const std::string& base;
        const bool& empty;
        ~Release() { end_fetch(base, empty, core::steady_now()); }
    } release{options.base_url, empty};
    ContentTables tables;
    try {
        tables = core::runtime().blocking([options] { return fetch_content_tables(options); }).get();
    } catch (...) {
        tables = ContentTables{};  // a task that ended abnormally counts as an empty fetch
    }
    empty = tables.agents.empty() && tables.maps.empty() && tables.weapons.empty();
    // Nothing came back (no network, say): the old tables, stale or not, stay with their time, so
    // one offline start does not blank every name for the whole cache period.
    if (empty) return cached_tables();
    store.set("valContent", {{"at", core::now_ms()}, {"data", content_to_json(tables)}});
    return tables;
}

}  // namespace analysis
