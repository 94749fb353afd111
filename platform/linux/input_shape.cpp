#include "platform/linux/input_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

namespace platform {

void set_input_shape_empty(GdkWindow* window, bool empty) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    GdkDisplay* display = gdk_window_get_display(window);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(dpy, &event_base, &error_base)) return;
    // The manager may destroy its frame at any moment; a failed request is simply dropped.
    gdk_x11_display_error_trap_push(display);
    for (Window x = GDK_WINDOW_XID(window); x != 0;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, x, &root, &parent, &children, &n)) break;
        if (children) XFree(children);
        if (empty) XShapeCombineRectangles(dpy, x, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        else XShapeCombineMask(dpy, x, ShapeInput, 0, 0, None, ShapeSet);
        x = parent == root ? 0 : parent;
    }
    XFlush(dpy);
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace platform
