#include "platform/linux/session_end.h"

#include <glib-unix.h>
#include <signal.h>

namespace platform::session_end {

namespace {

std::function<void()> on_signal;

gboolean on_end_signal(gpointer) {
    if (on_signal) on_signal();
    return G_SOURCE_CONTINUE;
}

}  // namespace

void watch_signals(std::function<void()> end) {
    on_signal = std::move(end);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_end_signal, nullptr);
}

}  // namespace platform::session_end
