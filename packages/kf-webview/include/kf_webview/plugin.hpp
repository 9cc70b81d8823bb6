#pragma once
// A plug-in: set up once while the application is built (in registration order, on the main
// thread), then told about windows and the end of the event loop.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kf_core/util/json.hpp"
#include "kf_webview/app_handle.hpp"
#include "kf_webview/error.hpp"
#include "kf_webview/window.hpp"

namespace kf_webview {

// What a set-up tells the builder.
enum class SetupOutcome {
  Continue,      // go on building
  HandedOver,    // another instance took over: this process ends now with status 0
};

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The plug-in's name: its key in the configuration's plug-in map and its command group
  // ("plugin:<name>|<command>").
  virtual std::string_view name() const = 0;

  // Registers the plug-in's state and commands. config is the plug-in's entry of the
  // configuration's plug-in map, or null. An error stops the build.
  virtual std::expected<SetupOutcome, Error> setup(AppHandle app, const kf_core::util::json::Value& config) = 0;

  // Scripts every web view runs at document start, in the top frame.
  virtual std::vector<std::string> page_scripts() const { return {}; }

  // Before a window is created: a plug-in may adjust its configuration (restored geometry).
  virtual void before_window_created(AppHandle /*app*/, WindowConfig& /*config*/) {}
  // After the window exists.
  virtual void on_window_created(AppHandle /*app*/, const WindowConfig& /*config*/) {}
  // Every event of every window, after the window's own callbacks.
  virtual void on_window_event(AppHandle /*app*/, std::string_view /*label*/, const WindowEvent& /*event*/) {}
  // Once, after the configured windows exist and the setup hook has run.
  virtual void on_ready(AppHandle /*app*/) {}
  // Once, when the event loop ends in an orderly way (the last window has gone).
  virtual void on_exit(AppHandle /*app*/) {}
};

}  // namespace kf_webview
