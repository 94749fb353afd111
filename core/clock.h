#pragma once
// Wall-clock and monotonic time, plus the process-wide start instant.
#include <chrono>
#include <cstdint>

namespace core {

// Current Unix time in whole milliseconds; 0 when the clock stands at or before 1970.
std::int64_t now_ms();
// Unix milliseconds of a system-clock instant, with the same rule.
std::int64_t unix_ms(std::chrono::system_clock::time_point t);

// Milliseconds elapsed since a monotonic instant, any remainder dropped.
std::int64_t elapsed_ms(std::chrono::steady_clock::time_point since,
                        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Milliseconds since `process_start`; 0 while it is unset.
std::int64_t uptime_ms();

}  // namespace core
