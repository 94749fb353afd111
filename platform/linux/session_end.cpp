#include "platform/linux/session_end.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdlib>

namespace platform::session_end {

namespace {

std::function<void()> on_signal;
std::function<void()> on_lost;
Display* session_display = nullptr;

gboolean on_end_signal(gpointer) {
    if (on_signal) on_signal();
    return G_SOURCE_CONTINUE;
}

// Xlib's handler of a broken connection is the process's one, called on the thread that found the
// break; the toolkit's own would end the process with 1 for any connection. When the server ends,
// the program's other connections (the hotkey's, the input listener's) break at the same moment as
// the toolkit's: each has an exit handler that returns, so its thread ends its own work, and the
// exit steps are left to the main thread, the only one that reads the toolkit's connection.
int on_io_error(Display* dpy) {
    if (dpy != session_display) return 0;  // that connection's exit handler decides
    if (on_lost) on_lost();
    std::_Exit(0);
}

}  // namespace

void watch_signals(std::function<void()> end) {
    on_signal = std::move(end);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_end_signal, nullptr);
}

void watch_display(GdkDisplay* display, std::function<void()> lost) {
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    on_lost = std::move(lost);
    session_display = gdk_x11_display_get_xdisplay(display);
    XSetIOErrorHandler(on_io_error);
}

}  // namespace platform::session_end
