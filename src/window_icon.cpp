/*
 * Decodes the program's PNG icons one by one and gives GTK those that succeed as the default icons
 * for its windows. An image that fails is logged and left out, so the returned count may be lower
 * than the number of images.
 */
#include "window_icon.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include "logging.h"

namespace quarn {
namespace {

GdkPixbuf* decode(const WindowIconImage& image) {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  GdkPixbuf* pixbuf = nullptr;
  if (loader != nullptr && gdk_pixbuf_loader_write(loader, image.png, image.bytes, &error) &&
      gdk_pixbuf_loader_close(loader, &error)) {
    pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns its pixbuf; this reference keeps it alive after the loader is dropped, and
    // the caller must release it.
    if (pixbuf != nullptr) g_object_ref(pixbuf);
  } else if (loader != nullptr) {
    gdk_pixbuf_loader_close(loader, nullptr);  // a loader must be closed before it is dropped
  }
  if (pixbuf == nullptr)
    write_log(LogLevel::kWarn, fmt::format("the window icon of {} pixels cannot be decoded: {}", image.size,
                                           error ? error->message : "no image"));
  if (error) g_error_free(error);
  if (loader) g_object_unref(loader);
  return pixbuf;
}

}  // namespace

std::size_t set_default_window_icon() {
  GList* list = nullptr;
  std::size_t count = 0;
  for (const WindowIconImage& image : window_icon_images()) {
    if (GdkPixbuf* pixbuf = decode(image)) {
      list = g_list_append(list, pixbuf);
      ++count;
    }
  }
  // With nothing decoded, GTK's current default stays as it is.
  if (list != nullptr) gtk_window_set_default_icon_list(list);  // refs each image
  g_list_free_full(list, g_object_unref);
  return count;
}

}  // namespace quarn
