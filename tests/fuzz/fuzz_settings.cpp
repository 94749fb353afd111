// settings.json as the next start reads it, then the readers of the settings the program keeps
// there and one save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "analysis/riot/riot_settings.h"
#include "analysis/valclient/content.h"
#include "core/json_util.h"
#include "core/settings_store.h"

namespace {
// The folder is made on the first call and reused by every later input in this process; mkdtemp
// fills in the X's in place, so the template must be a writable array.
const std::filesystem::path& app_dir() {
    static const std::filesystem::path dir = [] {
        char tmpl[] = "/tmp/tsd-fuzz-settings-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        return std::filesystem::path(tmpl);
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        // The inner block closes the stream, so the bytes are on file before load_settings reads
        // them; trunc drops what the previous input and its save left.
        std::ofstream out(app_dir() / "settings.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    core::Store store = core::load_settings(app_dir());
    (void)core::dump_compact(analysis::riot_get_config(store));
    // The seed settings file stores 1735732800000 as this entry's "at", the same number the
    // freshness check gets below.
    const core::Json cached = store.get("valContent", nullptr);
    (void)analysis::content_cache_fresh(cached, 1735732800000);
    if (const core::Json* d = core::find_member(cached, "data")) (void)analysis::content_from_json(*d);
    store.set("riotRegion", "eu");
    return 0;
}
