#pragma once
// The WebKitGTK 4.1 desktop backend (library target kf_webview_gtk, built when GTK is enabled).
//
// The application's own origin is "kfapp://localhost": pages of the asset table are served
// there through a secure, CORS-enabled custom scheme. The top frame of a web view never
// navigates away from it; sub-frames may also load the addresses that the content security
// policy's frame sources allow (without the command bridge). Link clicks to other addresses
// go to the link opener, under its rules.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kf_webview/backend.hpp"

namespace kf_webview::gtk {

inline constexpr std::string_view kScheme = "kfapp";
inline constexpr std::string_view kOrigin = "kfapp://localhost";

// What a window-level operation beyond the framework's needs reports back (main thread).
using EvaluateCallback = std::function<void(std::expected<std::string, Error> json_result)>;
using SnapshotCallback = std::function<void(std::expected<void, Error> written)>;

class GtkBackend : public Backend {
 public:
  // Evaluates the script in the window's web view and hands its result, as JSON text, to
  // done on the main thread. The script is the body of an async function: `return x;`.
  virtual void evaluate(std::string_view label, std::string script, EvaluateCallback done) = 0;
  // Writes a PNG picture of the web view's visible area to path.
  virtual void snapshot_png(std::string_view label, std::string path, SnapshotCallback done) = 0;
};

// A backend whose start() opens the display; it fails there when none is available.
std::unique_ptr<GtkBackend> make_gtk_backend();

}  // namespace kf_webview::gtk
