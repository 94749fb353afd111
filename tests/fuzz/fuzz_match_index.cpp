// The match cache's index.json as a later run reads it: lookups, the player's matches, the count
// of them shown, and a merge that rewrites it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "analysis/matchstore/match_cache.h"

namespace {
const std::filesystem::path& cache_dir() {
    static const std::filesystem::path dir = [] {
        char tmpl[] = "/tmp/tsd-fuzz-index-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        return std::filesystem::path(tmpl);
    }();
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(cache_dir(), ec))
        std::filesystem::remove_all(e.path(), ec);
    {
        std::ofstream out(cache_dir() / "index.json", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const analysis::MatchCache cache(cache_dir());
    const core::Json index = cache.load_index();
    // Ids the index itself names, so listed entries are looked up too.
    if (const auto matches = index.find("matches"); matches != index.end() && matches->is_array())
        for (const core::Json& entry : *matches)
            if (const core::Json* id = core::find_member(entry, "id"); id && id->is_string())
                (void)cache.match_is_cached(id->get<std::string>());
    (void)cache.cached_matches_for("player", 0);
    (void)cache.count_held(index, "player");
    cache.merge_matches({}, "player", "Player#EUW");
    return 0;
}
