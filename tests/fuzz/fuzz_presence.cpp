// The Riot Client's presences reply as the live status reads it. The first byte chooses the
// input's role: even, the player's own VALORANT presence's private part (encoded here as the
// client sends it); odd, the whole reply.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/valclient/live_status.h"
#include "core/base64.h"
#include "core/json_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const core::Json session = {{"puuid", "P-1"}, {"game_name", "Demo"}, {"game_tag", "EUW"}, {"loaded", true}};
    std::optional<core::Json> presences;
    if (data[0] % 2 == 0) {
        presences = core::Json{{"presences",
                                {{{"puuid", "P-1"},
                                  {"product", "valorant"},
                                  {"game_name", "Demo"},
                                  {"private", core::base64_encode(rest)}}}}};
    } else {
        presences = core::parse_json(rest);
        if (!presences) return 0;
    }
    (void)core::dump_compact(analysis::presence_status(session, presences));
    return 0;
}
