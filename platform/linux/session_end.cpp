#include "platform/linux/session_end.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace platform::session_end {

namespace {

std::function<void()> on_signal;
std::function<void()> on_lost;
Display* session_display = nullptr;
std::atomic<bool> ending{false};

gboolean on_end_signal(gpointer) {
    if (on_signal) on_signal();
    return G_SOURCE_CONTINUE;
}

// When the server ends, the program's other connections (the hotkey's, the input listener's)
// break at the same moment as the toolkit's, and any of them may be found first.
bool session_connection_hung_up() {
    pollfd p{ConnectionNumber(session_display), 0, 0};  // hang-ups and errors are always reported
    int n;
    do {
        n = ::poll(&p, 1, 2000);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (p.revents & (POLLHUP | POLLERR));
}

// Xlib's handler of a broken connection is the process's one, called on the thread that found the
// break; the toolkit's own ends the process with 1 for any connection.
int on_io_error(Display* dpy) {
    if (dpy != session_display && !session_connection_hung_up()) return 0;  // that connection's exit handler decides
    // One thread ends the process; the others that find the break meanwhile wait for that.
    if (ending.exchange(true))
        for (;;) ::pause();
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
