// The WebKitGTK backend: one GTK window with one web view per label, the asset table served
// through the "kfapp" scheme, and the command bridge carried by a script-message handler
// with reply. All GTK and WebKit calls happen on the main thread; post() is the only way in
// from other threads. This file holds start-up, the main loop and posting onto it; the
// other concerns live beside it (gtk_backend_impl.hpp lists them).

#include <cstdlib>
#include <memory>
#include <utility>

#include <openssl/rand.h>

#include "gtk/gtk_backend_impl.hpp"
#include "gtk/origin_policy.hpp"
#include "kf_core/util/hex.hpp"

namespace kf_webview::gtk {
namespace {

// Any thread.
std::string random_token() {
  std::uint8_t bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return kf_core::util::hex_lower(std::span<const std::uint8_t>(bytes, sizeof bytes));
}

}  // namespace

GtkBackendImpl::~GtkBackendImpl() {
  {
    std::scoped_lock lock(post_mutex_);
    loop_gone_ = true;
  }
  for (auto& window : windows_) {
    if (window->window) {
      g_signal_handlers_disconnect_by_data(window->window, window.get());
      gtk_widget_destroy(window->window);
    }
  }
}

std::expected<void, Error> GtkBackendImpl::start(BackendHost& host, const BackendOptions& options) {
  host_ = &host;
  options_ = options;
  main_thread_ = std::this_thread::get_id();
  frame_token_ = random_token();
  frame_sources_ = frame_sources(options.content_security_policy);
  if (frame_token_.empty()) return std::unexpected(Error::backend("no randomness for the command bridge"));

  if (!options.program_name.empty()) g_set_prgname(options.program_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(Error::no_display(display ? display : ""));
  }
  if (!options.product_name.empty()) g_set_application_name(options.product_name.c_str());

  context_ = webkit_web_context_get_default();
  register_asset_scheme();

  if (options.icon_width > 0 && options.icon_height > 0 &&
      options.icon_rgba.size() == std::size_t{options.icon_width} * options.icon_height * 4) {
    GObjectPtr<GdkPixbuf> wrapped(gdk_pixbuf_new_from_data(options.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                           static_cast<int>(options.icon_width),
                                                           static_cast<int>(options.icon_height),
                                                           static_cast<int>(options.icon_width * 4), nullptr, nullptr));
    if (wrapped) icon_.reset(gdk_pixbuf_copy(wrapped.get()));
  }
  return {};
}

int GtkBackendImpl::run() {
  running_ = true;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) -> gboolean {
        auto* backend = static_cast<GtkBackendImpl*>(self);
        backend->host_->on_ready();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  if (!quit_requested_) gtk_main();
  running_ = false;
  {
    std::scoped_lock lock(post_mutex_);
    loop_gone_ = true;
  }
  return status_;
}

void GtkBackendImpl::quit(int status) {
  status_ = status;
  quit_requested_ = true;
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

bool GtkBackendImpl::post(std::move_only_function<void()> work) {
  std::scoped_lock lock(post_mutex_);
  if (loop_gone_) return false;
  auto* boxed = new std::move_only_function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& fn = *static_cast<std::move_only_function<void()>*>(data);
        fn();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); });
  return true;
}

std::unique_ptr<GtkBackend> make_gtk_backend() { return std::make_unique<GtkBackendImpl>(); }

}  // namespace kf_webview::gtk
