/*
 * Chooses the main window's first size and place, then shows it. The calculation in
 * plan_main_window needs no display, while size_main_window finds the monitor, feeds it in and
 * applies the result before the window becomes visible.
 */
#include "window_sizing.h"

#include <algorithm>
#include <cmath>

namespace quarn {
namespace {

constexpr double kSmallScreenWidth = 1366;
constexpr double kSmallScreenHeight = 768;
constexpr double kScreenShare = 0.88;
constexpr double kWidthMargin = 16;
constexpr double kHeightMargin = 40;
constexpr double kMinWidth = 860;
constexpr double kMaxWidth = 1600;
constexpr double kMinHeight = 420;
constexpr double kMaxHeight = 1000;

}  // namespace

WindowPlan plan_main_window(unsigned physical_width, unsigned physical_height, double scale) {
  // Written as a negation so that NaN, which fails every comparison, also becomes 1.
  if (!(scale > 0)) scale = 1;
  const double w = physical_width / scale;
  const double h = physical_height / scale;
  WindowPlan plan;
  if (w <= kSmallScreenWidth || h <= kSmallScreenHeight) {
    plan.maximise = true;
    return plan;
  }
  // At 1920 × 1080 and scale 1, 88 % of the width is 1689.6, cut to 1600; the height is 950.4 less
  // 40, so 910 after rounding down.
  plan.width = static_cast<int>(
      std::floor(std::min(kMaxWidth, std::max(kMinWidth, std::min(kScreenShare * w, w - kWidthMargin)))));
  plan.height = static_cast<int>(std::floor(
      std::min(kMaxHeight, std::max(kMinHeight, std::min(kScreenShare * h - kHeightMargin, h - kHeightMargin)))));
  return plan;
}

void size_main_window(GtkWindow* window) {
  if (window == nullptr) return;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  // The window is still hidden; realising it gives it a place the display can name.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = surface != nullptr ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor != nullptr) {
    GdkRectangle area;  // in logical pixels
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    // GTK reports logical pixels, so they are multiplied up here and divided again by the plan:
    // 1920 at scale 2 goes in as 3840 and is judged as 1920.
    const WindowPlan plan = plan_main_window(static_cast<unsigned>(area.width * scale),
                                             static_cast<unsigned>(area.height * scale), scale);
    if (plan.maximise) {
      gtk_window_maximize(window);
    } else {
      gtk_window_set_position(window, GTK_WIN_POS_NONE);
      gtk_window_resize(window, plan.width, plan.height);
      // The monitor's own origin is added so the window centres on that monitor: with area.x 1920,
      // width 1920 and a plan of 1600, x is 2080.
      gtk_window_move(window, area.x + (area.width - plan.width) / 2, area.y + (area.height - plan.height) / 2);
    }
  }
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
}

}  // namespace quarn
