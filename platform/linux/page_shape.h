#pragma once
// Internal to the Linux shell.
// Transparent windows on a screen without a compositor. X itself paints the empty area of such a
// window black (over the game, for the overlay), so there the window's bounding shape follows
// what its page draws; on a composited screen it has none and the page's transparency shows.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace platform {

// From now on `window`'s bounding shape follows the pixels of `view` (its page) that are more than
// half opaque while the screen is not composited, from the window's realization on, and goes when
// the screen becomes composited. Ends with the window.
void fit_shape_to_page(GtkWidget* window, WebKitWebView* view);

}  // namespace platform
