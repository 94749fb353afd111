#include "core/clock.h"

#include "core/app_paths.h"

namespace core {

std::int64_t unix_ms(std::chrono::system_clock::time_point t) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return ms > 0 ? ms : 0;
}

std::int64_t now_ms() { return unix_ms(std::chrono::system_clock::now()); }

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since,
                        std::chrono::steady_clock::time_point now) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count();
    return ms > 0 ? ms : 0;
}

std::int64_t uptime_ms() {
    const auto* start = process_start.get();
    return start ? elapsed_ms(*start) : 0;
}

}  // namespace core
