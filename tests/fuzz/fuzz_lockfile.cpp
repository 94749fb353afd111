// The Riot Client's lockfile text, and the local address and credentials made from it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "analysis/valclient/local_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto lock = analysis::parse_lockfile(std::string_view(reinterpret_cast<const char*>(data), size));
    if (lock) {
        (void)analysis::local_url(*lock, "/chat/v4/presences");
        (void)analysis::local_authorization(*lock);
    }
    return 0;
}
