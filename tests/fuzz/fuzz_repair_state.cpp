// The repair tool's reader of repair-state.json: its text parsed as the tool reads the file, then
// the escalation level at a few instants (the file's own time, now, and the clock's extremes).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "core/json_util.h"
#include "mender/escalation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = core::parse_json(text);
    const core::Json state = parsed ? *parsed : core::Json(nullptr);
    for (const std::int64_t now :
         {std::int64_t{0}, std::int64_t{1'700'000'000'000}, std::numeric_limits<std::int64_t>::max()}) {
        const int level = mender::repair_level(state, now);
        if (level < 1 || level > 3) __builtin_trap();
    }
    return 0;
}
