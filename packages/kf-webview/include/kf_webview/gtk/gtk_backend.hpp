#pragma once
// The WebKitGTK 4.1 desktop backend (library target kf_webview_gtk, built when GTK is enabled).

#include <memory>

#include "kf_webview/backend.hpp"

namespace kf_webview::gtk {

// A backend whose start() opens the display; it fails there when none is available.
std::unique_ptr<Backend> make_gtk_backend();

}  // namespace kf_webview::gtk
