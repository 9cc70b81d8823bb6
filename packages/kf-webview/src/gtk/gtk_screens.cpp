// The screens' work areas, as GDK reports its monitors.

#include "gtk/gtk_backend_impl.hpp"

namespace kf_webview::gtk {

// Asks GDK for the monitors of the default display and returns their work areas, the parts left
// free by panels and docks, in GDK's order; without a display the list is empty.
std::vector<ScreenRect> GtkBackendImpl::screens() const {
  std::vector<ScreenRect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    out.push_back(ScreenRect{static_cast<double>(area.x), static_cast<double>(area.y),
                             static_cast<double>(area.width), static_cast<double>(area.height)});
  }
  return out;
}

}  // namespace kf_webview::gtk
