#pragma once
// Events sent to pages and to native listeners.

#include <string>

namespace kf_webview {

// Who an event is for. Any reaches every listener of every web view and of the application.
struct EventTarget {
  enum class Kind { Any, App, Window, Webview };
  Kind kind = Kind::Any;
  std::string label;  // Window and Webview only

  static EventTarget any() { return {Kind::Any, {}}; }
  static EventTarget app() { return {Kind::App, {}}; }
  static EventTarget window(std::string label) { return {Kind::Window, std::move(label)}; }
  static EventTarget webview(std::string label) { return {Kind::Webview, std::move(label)}; }

  // "any", "app", "window:<label>" or "webview:<label>".
  std::string describe() const;
  // Whether a web view with this label (in the window of the same label) receives it.
  [[nodiscard]] bool reaches_webview(std::string_view webview_label) const;
  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

struct EmittedEvent {
  std::string event;
  EventTarget target;
  std::string payload_json;  // compact JSON text
};

}  // namespace kf_webview
