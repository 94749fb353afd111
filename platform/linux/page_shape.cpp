#include "platform/linux/page_shape.h"

#include "platform/linux/input_shape.h"

namespace platform {

namespace {

// A picture of the page is taken this long after it draws, so a page that changes every frame
// costs a few pictures a second.
constexpr guint kRefitMs = 100;
// A compositor that leaves tells the toolkit before the server has put its windows back on the
// screen, so a window drawn at once may stay black there: it is drawn again this long after.
constexpr guint kRedrawAgainMs = 500;

struct PageShape {
    GtkWidget* window;
    WebKitWebView* view;
    GdkScreen* screen;
    gulong composited_handler = 0;
    guint timer = 0;
    guint redraw_timer = 0;
    bool in_flight = false;           // a picture of the page is on its way
    bool redrawn = false;             // the page drew again meanwhile
    bool gone = false;                // the window went while a picture was on its way
    cairo_region_t* shown = nullptr;  // the shape last set from a picture; null: another or none

    ~PageShape() {
        if (shown) cairo_region_destroy(shown);
    }
};

void forget_shape(PageShape& s) {
    if (s.shown) cairo_region_destroy(s.shown);
    s.shown = nullptr;
}

bool fitting(const PageShape& s) {
    return !s.gone && gtk_widget_get_realized(s.window) && !gdk_screen_is_composited(s.screen);
}

void set_shape(PageShape& s, const cairo_region_t* region) {
    forget_shape(s);
    set_bounding_shape(gtk_widget_get_window(s.window), region);
}

gboolean redraw_again(gpointer p) {
    auto* s = static_cast<PageShape*>(p);
    s->redraw_timer = 0;
    gtk_widget_queue_draw(s->window);
    return G_SOURCE_REMOVE;
}

// A picture's shape. A page that drew again without changing its outline changes nothing. A new
// outline uncovers parts of the window that were drawn while outside the old one, so they are
// drawn again, now and a moment later (each draw brings one more picture, of the same outline).
void set_page_shape(PageShape& s, cairo_region_t* region) {
    if (s.shown && cairo_region_equal(s.shown, region)) return;
    set_shape(s, region);
    s.shown = cairo_region_reference(region);
    gtk_widget_queue_draw(s.window);
    if (!s.redraw_timer) s.redraw_timer = g_timeout_add(kRedrawAgainMs, redraw_again, &s);
}

void on_picture(GObject* view, GAsyncResult* result, gpointer p);

gboolean take_picture(gpointer p) {
    auto* s = static_cast<PageShape*>(p);
    s->timer = 0;
    if (!fitting(*s)) return G_SOURCE_REMOVE;
    if (s->in_flight) {
        s->redrawn = true;
        return G_SOURCE_REMOVE;
    }
    s->in_flight = true;
    webkit_web_view_get_snapshot(s->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr, on_picture, s);
    return G_SOURCE_REMOVE;
}

void refit_soon(PageShape& s) {
    if (fitting(s) && !s.timer) s.timer = g_timeout_add(kRefitMs, take_picture, &s);
}

void on_picture(GObject* view, GAsyncResult* result, gpointer p) {
    auto* s = static_cast<PageShape*>(p);
    s->in_flight = false;
    cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (s->gone) {
        if (picture) cairo_surface_destroy(picture);
        delete s;
        return;
    }
    if (fitting(*s)) {
        if (picture) {
            cairo_region_t* region = gdk_cairo_region_create_from_surface(picture);
            int x = 0, y = 0;
            gtk_widget_translate_coordinates(GTK_WIDGET(s->view), s->window, 0, 0, &x, &y);
            cairo_region_translate(region, x, y);
            set_page_shape(*s, region);
            cairo_region_destroy(region);
        } else {
            set_shape(*s, nullptr);  // better the whole window than none of it
        }
    }
    if (picture) cairo_surface_destroy(picture);
    if (s->redrawn) {
        s->redrawn = false;
        refit_soon(*s);
    }
}

// Without a compositor the window shows nothing until its page's first picture has come; with one
// it has no shape at all.
void follow_screen(PageShape& s) {
    if (!gtk_widget_get_realized(s.window)) return;
    if (gdk_screen_is_composited(s.screen)) {
        set_shape(s, nullptr);
        return;
    }
    cairo_region_t* nothing = cairo_region_create();
    set_shape(s, nothing);
    cairo_region_destroy(nothing);
    refit_soon(s);
}

void on_composited_changed(GdkScreen*, gpointer p) { follow_screen(*static_cast<PageShape*>(p)); }

void on_realize(GtkWidget*, gpointer p) { follow_screen(*static_cast<PageShape*>(p)); }

gboolean on_page_drawn(GtkWidget*, cairo_t*, gpointer p) {
    refit_soon(*static_cast<PageShape*>(p));
    return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer p) {
    auto* s = static_cast<PageShape*>(p);
    g_signal_handler_disconnect(s->screen, s->composited_handler);
    if (s->timer) g_source_remove(s->timer);
    s->timer = 0;
    if (s->redraw_timer) g_source_remove(s->redraw_timer);
    s->redraw_timer = 0;
    s->gone = true;
    if (!s->in_flight) delete s;
}

}  // namespace

void fit_shape_to_page(GtkWidget* window, WebKitWebView* view) {
    auto* s = new PageShape{window, view, gtk_widget_get_screen(window)};
    s->composited_handler = g_signal_connect(s->screen, "composited-changed", G_CALLBACK(on_composited_changed), s);
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), s);
    g_signal_connect_after(view, "draw", G_CALLBACK(on_page_drawn), s);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), s);
}

}  // namespace platform
