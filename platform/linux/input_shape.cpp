/*
 * Changes X window shapes directly on the X connection. Both entry points hand a lambda to one
 * helper, which returns early unless the window is an X11 one and the server has the shape
 * extension, then runs the lambda with X errors trapped. The input shape is set on a whole chain
 * of windows, the bounding shape on the given window alone.
 */
#include "platform/linux/input_shape.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>

#include <vector>

namespace platform {

namespace {

// Runs `shape` with the window's X connection, when it has one with the shape extension. A failed
// request (the window or the manager's frame went meanwhile) is simply dropped.
template <class F>
void with_shapes(GdkWindow* window, F shape) {
    if (!window || !GDK_IS_X11_WINDOW(window)) return;
    GdkDisplay* display = gdk_window_get_display(window);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(dpy, &event_base, &error_base)) return;
    gdk_x11_display_error_trap_push(display);
    shape(dpy, GDK_WINDOW_XID(window));
    // Sends the buffered requests now. The pop below does not wait for the server: errors for
    // requests made inside the trap are ignored even when they arrive later.
    XFlush(dpy);
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

void set_input_shape_empty(GdkWindow* window, bool empty) {
    with_shapes(window, [empty](Display* dpy, Window window) {
        for (Window x = window; x != 0;) {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int n = 0;
            if (!XQueryTree(dpy, x, &root, &parent, &children, &n)) break;
            if (children) XFree(children);
            // Zero rectangles with ShapeSet make an empty region, while a mask of None removes the
            // shape altogether.
            if (empty) XShapeCombineRectangles(dpy, x, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
            else XShapeCombineMask(dpy, x, ShapeInput, 0, 0, None, ShapeSet);
            // Stops below the root: for a window in a frame, the frame comes second and the loop
            // ends there.
            x = parent == root ? 0 : parent;
        }
    });
}

void set_bounding_shape(GdkWindow* window, const cairo_region_t* region) {
    with_shapes(window, [region](Display* dpy, Window x) {
        if (!region) {
            XShapeCombineMask(dpy, x, ShapeBounding, 0, 0, None, ShapeSet);
            return;
        }
        // An empty region gives zero rectangles and so an empty shape, unlike a null region, which
        // restores the default outline.
        std::vector<XRectangle> rects(static_cast<std::size_t>(cairo_region_num_rectangles(region)));
        for (std::size_t i = 0; i < rects.size(); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(region, static_cast<int>(i), &r);
            rects[i] = {static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                        static_cast<unsigned short>(r.height)};
        }
        XShapeCombineRectangles(dpy, x, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                                YXBanded);
    });
}

}  // namespace platform
