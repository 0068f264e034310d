/*
 * Checks how the main window's plan follows from screen size and scale: maximised on small
 * screens, otherwise a capped share of the logical size.
 */
#include "window_sizing.h"

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(WindowSizing, SmallScreensMaximiseOthersGetACentredShare) {
  struct Case {
    unsigned width, height;
    double scale;
    bool maximise;
    int window_width, window_height;
  };
  // A logical width up to 1366 or height up to 768 maximises. The other figures fit 88 percent,
  // less 40 in height, rounded down and capped at 1600 × 1000: 1440 × 900 gives 1267 and 792 - 40
  // = 752.
  const Case cases[] = {
      {1366, 900, 1, true, 0, 0},
      {1920, 768, 1, true, 0, 0},
      {1366, 768, 1, true, 0, 0},
      {1280, 1024, 1, true, 0, 0},
      {1440, 900, 1, false, 1267, 752},
      {1920, 1080, 1, false, 1600, 910},
      {2560, 1440, 1, false, 1600, 1000},
      {1400, 800, 1, false, 1232, 664},
      {1536, 864, 1, false, 1351, 720},
      {1367, 769, 1, false, 1202, 636},
      // Physical pixels at scale 2 are halved first.
      {2880, 1800, 2, false, 1267, 752},
      {2732, 1536, 2, true, 0, 0},
      // 1.25: 1920 × 1200 physical is 1536 × 960 logical.
      {1920, 1200, 1.25, false, 1351, 804},
      // A scale that is no number above zero counts as 1.
      {1920, 1080, 0, false, 1600, 910},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " @" << c.scale);
    const WindowPlan plan = plan_main_window(c.width, c.height, c.scale);
    EXPECT_EQ(plan.maximise, c.maximise);
    // The zeros in maximised rows are only fillers.
    if (!c.maximise) {
      EXPECT_EQ(plan.width, c.window_width);
      EXPECT_EQ(plan.height, c.window_height);
    }
  }
}

}  // namespace
}  // namespace quarn
