/*
 * Checks that the built-in window icons come in the expected sizes, and that GTK, once given them
 * as default icons, holds square images with transparency in the same order.
 */
#include "window_icon.h"

#include <gtk/gtk.h>

#include <vector>

#include <gtest/gtest.h>

namespace quarn {
namespace {

TEST(WindowIcon, EverySizeDecodesSquareAndBecomesTheDefaultIcon) {
  std::vector<int> sizes;
  for (const WindowIconImage& image : window_icon_images()) sizes.push_back(image.size);
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));

  ASSERT_EQ(set_default_window_icon(), sizes.size());
  GList* icons = gtk_window_get_default_icon_list();
  std::vector<int> set;
  for (GList* it = icons; it != nullptr; it = it->next) {
    auto* pixbuf = static_cast<GdkPixbuf*>(it->data);
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));  // the mark's rounded corners stay clear
    set.push_back(gdk_pixbuf_get_width(pixbuf));
  }
  EXPECT_EQ(set, sizes);
  ASSERT_NE(icons, nullptr);
  // The mark's own navy fills the largest image beside the house, not a blank.
  GdkPixbuf* largest = GDK_PIXBUF(g_list_last(icons)->data);
  const guchar* pixels = gdk_pixbuf_read_pixels(largest);
  // Byte offset of the pixel 20 columns in on row 128, halfway down the 256-pixel image. From
  // there, +0 is red, +2 blue and +3 alpha.
  const int middle = 128 * gdk_pixbuf_get_rowstride(largest) + 20 * gdk_pixbuf_get_n_channels(largest);
  EXPECT_EQ(pixels[middle + 3], 255);
  EXPECT_LT(pixels[middle + 0], 0x40);
  EXPECT_GT(pixels[middle + 2], 0x50);
  // Frees the list alone; the images still belong to GTK.
  g_list_free(icons);
}

}  // namespace
}  // namespace quarn
