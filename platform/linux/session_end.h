#pragma once
// Internal to the Linux shell.
// How the end of the desktop session reaches the program: a termination signal (session end, kill,
// Ctrl-C, a closed terminal), or the X server going away (at logout it ends without signalling its
// clients).
#include <functional>

#include <gdk/gdk.h>

namespace platform::session_end {

// From now on `end` runs in the main loop for every SIGTERM, SIGINT and SIGHUP; the signal itself
// only wakes the loop.
void watch_signals(std::function<void()> end);

// From now on `lost` runs when the X server of `display` goes away, on the main thread (the one
// that reads the toolkit's connection and finds it broken), and the process then ends with 0:
// nothing may draw there again. A broken connection of this process other than the toolkit's is
// left to that connection's exit handler. Off X11 this does nothing.
void watch_display(GdkDisplay* display, std::function<void()> lost);

}  // namespace platform::session_end
