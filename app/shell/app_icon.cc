#include "app/shell/app_icon.h"

#include <fmt/core.h>

namespace quarvix::shell {

void set_window_icon(GtkWindow* window) {
  const std::string_view svg = app_icon_svg();
  GList* icons = nullptr;
  for (const int size : {16, 32, 48, 64, 128}) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    if (loader == nullptr) return;  // no SVG loader: the window keeps the theme's default
    gdk_pixbuf_loader_set_size(loader, size, size);
    GError* error = nullptr;
    bool drawn = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), &error);
    // Closed in any case: a loader must be closed before it goes.
    drawn = gdk_pixbuf_loader_close(loader, drawn ? &error : nullptr) && drawn;
    if (drawn) {
      icons = g_list_append(icons, g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    } else {
      fmt::print(stderr, "the window icon could not be drawn: {}\n", error ? error->message : "");
      g_clear_error(&error);
    }
    g_object_unref(loader);
  }
  if (icons != nullptr) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

}  // namespace quarvix::shell
