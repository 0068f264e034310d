// The main window's first size: maximised on small screens, otherwise a centred
// window of 88 % of the screen within fixed margins and limits.
#pragma once

#include <gtk/gtk.h>

namespace quarn {

struct WindowPlan {
  bool maximise = false;
  // Inner size in logical pixels; meaningful only when not maximised.
  int width = 0;
  int height = 0;
};

// The plan for a monitor of `physical_width` × `physical_height` pixels at scale
// factor `scale` (logical size = physical / scale). A scale that is not above zero
// counts as 1. Screens of at most 1366 logical pixels wide, or at most 768 high,
// are maximised.
WindowPlan plan_main_window(unsigned physical_width, unsigned physical_height, double scale);

// Applies the plan to `window` (not yet shown) for the monitor it will open on, the
// primary monitor when that cannot be told, and shows it. Without any monitor the
// window keeps its configured size. Never fails. Main thread only.
void size_main_window(GtkWindow* window);

}  // namespace quarn
