#include "platform/linux/overlay_stacking.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// Another program that keeps its own window on top the same way would cover ours again each time
// we come back: such a contest costs at most 20 maps a second.
constexpr gint64 kMinRemapGapUs = 50'000;

struct AboveAll {
    GtkWidget* window;
    Window xid = 0;
    guint check = 0;  // a look at the stacking order is due
    gint64 last_remap = 0;
};

std::vector<AboveAll*>& kept() {
    static std::vector<AboveAll*> windows;
    return windows;
}

bool is_kept(Window x) {
    return std::any_of(kept().begin(), kept().end(), [x](const AboveAll* a) { return a->xid == x; });
}

bool overlaps(const XWindowAttributes& a, const XWindowAttributes& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Whether a window that is not kept above all is on screen above the window and over a part of it.
bool covered(Display* dpy, Window root, Window x) {
    XWindowAttributes ours;
    if (!XGetWindowAttributes(dpy, x, &ours)) return false;
    Window r = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, root, &r, &parent, &children, &n)) return false;
    bool found = false;
    // XQueryTree lists them bottom to top: walking down from the top until ours sees just the
    // windows above it.
    for (unsigned int i = n; i-- > 0 && children[i] != x && !found;) {
        XWindowAttributes other;
        found = !is_kept(children[i]) && XGetWindowAttributes(dpy, children[i], &other) &&
                other.map_state == IsViewable && overlaps(ours, other);
    }
    if (children) XFree(children);
    return found;
}

// Brings the window back on top when another window covers it. It is mapped anew rather than
// raised: mutter's compositor keeps painting an unmanaged window where it was mapped, whatever the
// X server's stacking order says since.
gboolean check_stacking(gpointer p) {
    auto* a = static_cast<AboveAll*>(p);
    a->check = 0;
    GdkWindow* gdk = gtk_widget_get_window(a->window);
    if (!a->xid || !gdk || !gtk_widget_get_mapped(a->window)) return G_SOURCE_REMOVE;
    GdkDisplay* display = gdk_window_get_display(gdk);
    Display* dpy = GDK_DISPLAY_XDISPLAY(display);
    gdk_x11_display_error_trap_push(display);
    if (covered(dpy, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(gdk))), a->xid)) {
        XUnmapWindow(dpy, a->xid);
        XMapRaised(dpy, a->xid);
        a->last_remap = g_get_monotonic_time();
    }
    XFlush(dpy);
    gdk_x11_display_error_trap_pop_ignored(display);
    return G_SOURCE_REMOVE;
}

void check_soon(AboveAll& a) {
    if (a.check || !gtk_widget_get_mapped(a.window)) return;
    const gint64 wait = std::max<gint64>(0, a.last_remap + kMinRemapGapUs - g_get_monotonic_time());
    a.check = g_timeout_add(static_cast<guint>(wait / 1000), check_stacking, &a);
}

// Every top-level window's map and restack reaches the root's substructure watchers.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
    const auto* ev = static_cast<const XEvent*>(xevent);
    if (ev->type != MapNotify && ev->type != ConfigureNotify && ev->type != CirculateNotify) return GDK_FILTER_CONTINUE;
    for (AboveAll* a : kept())
        if (a->xid) check_soon(*a);
    return GDK_FILTER_CONTINUE;
}

void place_top_right(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_move(window, area.x + std::max(0, area.width - width), area.y);
}

void on_realize(GtkWidget* widget, gpointer p) {
    auto* a = static_cast<AboveAll*>(p);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    gdk_window_set_override_redirect(gdk, TRUE);
    a->xid = GDK_WINDOW_XID(gdk);
    // No manager places it now.
    place_top_right(GTK_WINDOW(widget));
    GdkWindow* root = gdk_screen_get_root_window(gdk_window_get_screen(gdk));
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
    static bool filtering = false;
    if (!filtering) gdk_window_add_filter(nullptr, on_x_event, nullptr);
    filtering = true;
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer p) {
    check_soon(*static_cast<AboveAll*>(p));
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer p) {
    auto* a = static_cast<AboveAll*>(p);
    if (a->check) g_source_remove(a->check);
    std::erase(kept(), a);
    delete a;
}

}  // namespace

void keep_above_all_windows(GtkWidget* window) {
    auto* a = new AboveAll{window};
    kept().push_back(a);
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), a);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), a);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), a);
}

}  // namespace platform
