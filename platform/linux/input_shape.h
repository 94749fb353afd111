#pragma once
// Internal to the Linux shell.
// Window shapes on X11 (click-through, and the outline of a transparent window on a screen without
// a compositor), kept apart from the shell so X's macros stay out of it.
#include <gdk/gdk.h>

namespace platform {

// Empties (with `empty`) the input shape of the window and of each ancestor below the root, or
// (without) removes it, which gives back X's default: the window takes clicks wherever it is drawn
// (its bounding shape). A reparenting window manager puts the window into a frame of its own,
// which would otherwise still catch the clicks; it makes a new frame each time the window is
// shown, so this belongs on every map. Does nothing off X11 or without the shape extension.
void set_input_shape_empty(GdkWindow* window, bool empty);

// Sets the window's own bounding shape to `region` (in window coordinates), or removes it when
// `region` is null. Set on the X window directly, so the toolkit's own idea of the window's shape
// (none) never replaces it. Does nothing off X11 or without the shape extension.
void set_bounding_shape(GdkWindow* window, const cairo_region_t* region);

}  // namespace platform
