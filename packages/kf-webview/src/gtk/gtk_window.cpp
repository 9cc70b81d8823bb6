// The native windows: one GTK toplevel per label holding its web view, the operations the
// framework makes on them, and the window events reported back to the host.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtk/gtk_backend_impl.hpp"

namespace kf_webview::gtk {
namespace {

// The address a window's url names: absolute as given, else a page of the own origin.
std::string page_address(std::string_view url) {
  // An address with a scheme separator passes through untouched, so a window may be given a page
  // outside the own origin.
  if (url.find("://") != std::string_view::npos) return std::string(url);
  std::string address(kOrigin);
  // Exactly one slash must follow the origin: "index.html" gains one, "/index.html" keeps its own,
  // and an empty url becomes the origin plus "/".
  if (url.empty() || url.front() != '/') address += '/';
  address += url;
  return address;
}

}  // namespace

// Returns null for an unknown label. The pointer belongs to windows_ and stays good until forget()
// drops the record, so don't keep it across a destroy.
BackendWindow* GtkBackendImpl::find(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label == label) return window.get();
  }
  return nullptr;
}

// Erasing the entry deletes the record, which the signal handlers hold as their raw data pointer;
// on_destroy() calls this once the window is going away.
void GtkBackendImpl::forget(BackendWindow* window) {
  std::erase_if(windows_, [&](const auto& w) { return w.get() == window; });
}

GtkWidget* GtkBackendImpl::new_toplevel(const WindowConfig& config) const {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gwin = GTK_WINDOW(window);
  gtk_window_set_title(gwin, config.title.c_str());
  // Sizes are cut to whole pixels, so 800.9 becomes 800.
  gtk_window_set_default_size(gwin, static_cast<int>(config.inner_size.width),
                              static_cast<int>(config.inner_size.height));
  // Centering wins: a configured position is ignored when both are given.
  if (config.center) {
    gtk_window_set_position(gwin, GTK_WIN_POS_CENTER);
  } else if (config.position) {
    gtk_window_move(gwin, static_cast<int>(config.position->x), static_cast<int>(config.position->y));
  }
  gtk_window_set_resizable(gwin, config.resizable);
  gtk_window_set_decorated(gwin, config.decorations);
  gtk_window_set_deletable(gwin, config.closable);
  gtk_window_set_keep_above(gwin, config.always_on_top);
  gtk_window_set_accept_focus(gwin, config.focusable);
  // Decides whether the window asks for focus when it is first shown, whereas accept_focus above
  // covers its whole life.
  gtk_window_set_focus_on_map(gwin, config.focus);
  if (icon_) gtk_window_set_icon(gwin, icon_.get());

  // GTK reads just the fields named in the mask, so an absent limit may stay zero here without
  // being taken as a size of zero.
  GdkGeometry hints{};
  int hint_mask = 0;
  if (config.min_inner_size) {
    hints.min_width = static_cast<int>(config.min_inner_size->width);
    hints.min_height = static_cast<int>(config.min_inner_size->height);
    hint_mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    hints.max_width = static_cast<int>(config.max_inner_size->width);
    hints.max_height = static_cast<int>(config.max_inner_size->height);
    hint_mask |= GDK_HINT_MAX_SIZE;
  }
  if (hint_mask) gtk_window_set_geometry_hints(gwin, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
  return window;
}

// Labels are unique, and a duplicate is refused before any widget is made. The order after that
// matters: record, widgets, signals, entry in windows_, then loading and showing.
std::expected<void, Error> GtkBackendImpl::create_window(const WindowConfig& config) {
  if (find(config.label)) return std::unexpected(Error::window_exists(config.label));

  // The record lives on the heap so that its address, given to the signal handlers below, stays
  // the same when windows_ grows or the pointer is moved into it.
  auto record = std::make_unique<BackendWindow>();
  BackendWindow& w = *record;
  w.owner = this;
  w.label = config.label;
  w.url = page_address(config.url);
  w.max_inner_size = config.max_inner_size;
  // Seeds the comparison in on_configure(), so a first configure event at the requested size
  // reports no Resized.
  w.last_size = config.inner_size;

  w.window = new_toplevel(config);
  GtkWindow* gwin = GTK_WINDOW(w.window);
  w.view = new_web_view(w);
  // The container takes over the view's floating reference; from here the view lives and dies with
  // the window.
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));

  g_signal_connect(w.window, "delete-event", G_CALLBACK(&GtkBackendImpl::on_delete), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(&GtkBackendImpl::on_destroy), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(&GtkBackendImpl::on_focus_in), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(&GtkBackendImpl::on_focus_out), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(&GtkBackendImpl::on_configure), &w);

  // Entered before loading and showing, so that a handler run by those steps can already find the
  // window by label. The reference w stays valid because just the owning pointer moves.
  windows_.push_back(std::move(record));
  webkit_web_view_load_uri(w.view, w.url.c_str());

  // Showing a toplevel doesn't show its child, so the view is shown on its own, even for a window
  // that starts hidden.
  gtk_widget_show(GTK_WIDGET(w.view));
  // Both states may be asked for before the window is mapped; GTK remembers them and applies them
  // when it is shown.
  if (config.maximized) gtk_window_maximize(gwin);
  if (config.fullscreen) gtk_window_fullscreen(gwin);
  if (config.visible) {
    gtk_widget_show(w.window);
    if (config.focus) gtk_window_present(gwin);
  }
  return {};
}

std::expected<void, Error> GtkBackendImpl::destroy_window(std::string_view label) {
  BackendWindow* w = find(label);
  if (!w) return std::unexpected(Error::window_not_found(std::string(label)));
  // The signal runs inside this call, so w dangles once it returns. No delete event is involved,
  // hence no CloseRequested.
  gtk_widget_destroy(w->window);  // "destroy" reports Destroyed and forgets the record
  return {};
}

std::expected<void, Error> GtkBackendImpl::focus_window(std::string_view label) {
  BackendWindow* w = find(label);
  if (!w) return std::unexpected(Error::window_not_found(std::string(label)));
  // Presenting also shows a window that was hidden, besides raising it and asking for focus.
  gtk_window_present(GTK_WINDOW(w->window));
  return {};
}

// Only asks for the size. The record is left alone, so that on_configure() sees the change and
// reports Resized once it takes effect.
std::expected<void, Error> GtkBackendImpl::set_inner_size(std::string_view label, LogicalSize size) {
  BackendWindow* w = find(label);
  if (!w) return std::unexpected(Error::window_not_found(std::string(label)));
  // GTK requires sizes above zero: 0.6 is cut to 0 and then raised to 1.
  gtk_window_resize(GTK_WINDOW(w->window), std::max(1, static_cast<int>(size.width)),
                    std::max(1, static_cast<int>(size.height)));
  return {};
}

std::expected<void, Error> GtkBackendImpl::set_max_inner_size(std::string_view label, LogicalSize size) {
  BackendWindow* w = find(label);
  if (!w) return std::unexpected(Error::window_not_found(std::string(label)));
  GdkGeometry hints{};
  hints.max_width = std::max(1, static_cast<int>(size.width));
  hints.max_height = std::max(1, static_cast<int>(size.height));
  gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MAX_SIZE);
  // Kept in the record because windows() reports the limit from here.
  w->max_inner_size = size;
  return {};
}

// Takes a fresh picture on each call: most values are read from GTK and WebKit, while the label
// and the size limit come from the record.
std::vector<WindowInfo> GtkBackendImpl::windows() const {
  std::vector<WindowInfo> out;
  out.reserve(windows_.size());
  for (const auto& w : windows_) {
    GtkWindow* gwin = GTK_WINDOW(w->window);
    WindowInfo info;
    info.label = w->label;
    const char* uri = webkit_web_view_get_uri(w->view);
    // Until the view has an address of its own, the one the window was created with stands in.
    info.url = uri ? uri : w->url;
    const char* title = gtk_window_get_title(gwin);
    info.title = title ? title : "";
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(gwin, &width, &height);
    gtk_window_get_position(gwin, &x, &y);
    info.inner_size = {static_cast<double>(width), static_cast<double>(height)};
    info.position = LogicalPosition{static_cast<double>(x), static_cast<double>(y)};
    info.max_inner_size = w->max_inner_size;
    info.decorated = gtk_window_get_decorated(gwin);
    info.resizable = gtk_window_get_resizable(gwin);
    info.focused = gtk_window_is_active(gwin);
    info.visible = gtk_widget_get_visible(w->window);
    info.maximized = gtk_window_is_maximized(gwin);
    // There is no GDK window before the widget is realized; such a window counts as not
    // fullscreen.
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    info.fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    out.push_back(std::move(info));
  }
  return out;
}

// GTK's default response to a delete event is to destroy the window; TRUE stops it, so the window
// stays open until the host acts.
gboolean GtkBackendImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<BackendWindow*>(data);
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  w->owner->host_->on_window_event(w->label, event);
  return TRUE;  // the framework decides and calls destroy_window()
}

void GtkBackendImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<BackendWindow*>(data);
  GtkBackendImpl* backend = w->owner;
  // Copied first, since the record that holds the label is deleted before the host is told. By
  // then the label is free, and windows() no longer lists the window.
  const std::string label = w->label;
  backend->forget(w);  // w is gone from here on
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  backend->host_->on_window_event(label, event);
}

gboolean GtkBackendImpl::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<BackendWindow*>(data);
  WindowEvent event;
  event.kind = WindowEvent::Kind::Focused;
  event.focused = true;
  w->owner->host_->on_window_event(w->label, event);
  // FALSE lets GTK's own focus handling run after this.
  return FALSE;
}

// Losing focus is reported with the same event kind as gaining it; the flag tells them apart.
gboolean GtkBackendImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<BackendWindow*>(data);
  WindowEvent event;
  event.kind = WindowEvent::Kind::Focused;
  event.focused = false;
  w->owner->host_->on_window_event(w->label, event);
  return FALSE;
}

// One configure event covers moves and resizes alike, so the new values are compared with the last
// reported ones. With 800x600 at (10, 10) on record, an event at 800x600 and (30, 10) yields Moved
// alone; a repeat of it yields nothing.
gboolean GtkBackendImpl::on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* w = static_cast<BackendWindow*>(data);
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  const LogicalSize size{static_cast<double>(width), static_cast<double>(height)};
  const LogicalPosition position{static_cast<double>(x), static_cast<double>(y)};
  const std::string label = w->label;
  BackendHost* host = w->owner->host_;
  if (!(size == w->last_size)) {
    // Updated before the host is called, so a nested configure event with the same size isn't
    // reported twice.
    w->last_size = size;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    event.size = size;
    host->on_window_event(label, event);
  }
  if (!(position == w->last_position)) {
    w->last_position = position;
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
    event.position = position;
    host->on_window_event(label, event);
  }
  // GTK's own handler must still run, as it lays out the window's content for the new size.
  return FALSE;
}

}  // namespace kf_webview::gtk
