#pragma once
// Internal to the Linux shell: the questions its start asks about the X display, kept apart from
// the shell so X's macros stay out of it.

namespace platform {

// Whether the X display that DISPLAY names takes a connection now.
bool x_display_answers();

// Whether the toolkit's default display is an X display (call after the toolkit's start).
bool toolkit_on_x_display();

}  // namespace platform
