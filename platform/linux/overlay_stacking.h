#pragma once
// Internal to the Linux shell.
// A window above every other one, full-screen games included, that never takes the focus (the
// overlay). Window managers stack a focused full-screen window above windows that only ask to be
// kept above (openbox for both kinds of full screen, KWin for its full-screen state), and no window
// type beats that in all of them. So on X11 such a window is one the manager does not manage
// (override-redirect): the X server alone stacks it, the managers stack their own windows below it,
// and it gets no frame, no focus and no place from them.
#include <gtk/gtk.h>

namespace platform {

// Call before `window` is realized. From its realization on (on X11; elsewhere nothing changes),
// the manager does not manage it; the first time it is shown it goes to the top right of the
// primary monitor's work area; while it is mapped it comes back on top whenever another top-level
// window is mapped or restacked over a part of it (an unmanaged window of another program, say a
// game's).
void keep_above_all_windows(GtkWidget* window);

}  // namespace platform
