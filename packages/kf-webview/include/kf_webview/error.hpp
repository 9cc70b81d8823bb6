#pragma once
// The framework's one error type. Every failure of a window operation, a backend or a
// plug-in set-up comes back as an Error value with a fixed display text.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kf_webview {

class Error {
 public:
  // "the event loop has gone"
  struct EventLoopGone {
    friend bool operator==(const EventLoopGone&, const EventLoopGone&) = default;
  };
  // "window not found: {label}"
  struct WindowNotFound {
    std::string label;
    friend bool operator==(const WindowNotFound&, const WindowNotFound&) = default;
  };
  // "a window labelled {label} already exists"
  struct WindowExists {
    std::string label;
    friend bool operator==(const WindowExists&, const WindowExists&) = default;
  };
  // The backend's own text.
  struct Backend {
    std::string text;
    friend bool operator==(const Backend&, const Backend&) = default;
  };
  // "failed to open the display", followed by a blank and the display's name when one was
  // given: the program runs outside a desktop session.
  struct NoDisplay {
    std::string display;
    friend bool operator==(const NoDisplay&, const NoDisplay&) = default;
  };
  // "plug-in set-up failed: {plugin}: {text}"
  struct PluginSetup {
    std::string plugin;
    std::string text;
    friend bool operator==(const PluginSetup&, const PluginSetup&) = default;
  };
  // "invalid configuration: {text}"
  struct InvalidConfig {
    std::string text;
    friend bool operator==(const InvalidConfig&, const InvalidConfig&) = default;
  };
  // "io error: {text}"
  struct Io {
    std::string text;
    friend bool operator==(const Io&, const Io&) = default;
  };
  // "this launch could not be handed to the running instance: {text}": an instance runs, but
  // this launch could not be handed to it.
  struct HandOverFailed {
    std::string text;
    friend bool operator==(const HandOverFailed&, const HandOverFailed&) = default;
  };
  using Variant = std::variant<EventLoopGone, WindowNotFound, WindowExists, Backend, NoDisplay, PluginSetup,
                               InvalidConfig, Io, HandOverFailed>;

  // Implicit from any case, so that `return Error::EventLoopGone{};` reads as it should.
  template <class T>
    requires std::is_constructible_v<Variant, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, Error>)
  Error(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT(google-explicit-constructor)

  static Error event_loop_gone() { return EventLoopGone{}; }
  static Error window_not_found(std::string label) { return WindowNotFound{std::move(label)}; }
  static Error window_exists(std::string label) { return WindowExists{std::move(label)}; }
  static Error backend(std::string text) { return Backend{std::move(text)}; }
  static Error no_display(std::string display) { return NoDisplay{std::move(display)}; }
  static Error plugin_setup(std::string_view plugin, std::string_view text) {
    return PluginSetup{std::string(plugin), std::string(text)};
  }
  static Error invalid_config(std::string text) { return InvalidConfig{std::move(text)}; }
  static Error io(std::string text) { return Io{std::move(text)}; }
  static Error hand_over_failed(std::string text) { return HandOverFailed{std::move(text)}; }

  const Variant& value() const { return value_; }
  template <class T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }

  std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;

 private:
  Variant value_;
};

}  // namespace kf_webview
