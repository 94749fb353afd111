#pragma once
// How the end of the desktop session reaches the program: a termination signal (session end, kill,
// Ctrl-C, a closed terminal).
#include <functional>

namespace platform::session_end {

// From now on `end` runs in the main loop for every SIGTERM, SIGINT and SIGHUP; the signal itself
// only wakes the loop.
void watch_signals(std::function<void()> end);

}  // namespace platform::session_end
