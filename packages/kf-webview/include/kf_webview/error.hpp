#pragma once
// The framework's one error type. Every failure of a window operation, a backend or a
// plug-in set-up comes back as an Error value with a fixed display text.

#include <string>
#include <utility>

namespace kf_webview {

struct Error {
  enum class Kind {
    EventLoopGone,   // "the event loop has gone"
    WindowNotFound,  // "window not found: {label}"
    WindowExists,    // "a window labelled {label} already exists"
    Backend,         // the backend's own text
    PluginSetup,     // "plug-in set-up failed: {name}: {text}"
    InvalidConfig,   // "invalid configuration: {text}"
    Io,              // "io error: {text}"
  };

  Kind kind = Kind::Backend;
  std::string detail;

  static Error event_loop_gone() { return {Kind::EventLoopGone, {}}; }
  static Error window_not_found(std::string label) { return {Kind::WindowNotFound, std::move(label)}; }
  static Error window_exists(std::string label) { return {Kind::WindowExists, std::move(label)}; }
  static Error backend(std::string text) { return {Kind::Backend, std::move(text)}; }
  static Error plugin_setup(std::string_view plugin, std::string_view text);
  static Error invalid_config(std::string text) { return {Kind::InvalidConfig, std::move(text)}; }
  static Error io(std::string text) { return {Kind::Io, std::move(text)}; }

  std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace kf_webview
