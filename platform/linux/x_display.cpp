/*
 * Tests for X by opening a short-lived connection, and asks GDK which kind of display it uses.
 */
#include "platform/linux/x_display.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace platform {

bool x_display_answers() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return false;
    XCloseDisplay(dpy);
    return true;
}

bool toolkit_on_x_display() { return GDK_IS_X11_DISPLAY(gdk_display_get_default()); }

}  // namespace platform
