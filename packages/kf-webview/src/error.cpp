/*
 * Turns an error value into readable text by visiting the variant it holds. Each overload handles
 * one kind of error and there is no catch-all, so a new kind needs its own overload here before
 * std::visit will compile.
 */
#include "kf_webview/error.hpp"

#include <fmt/format.h>

namespace kf_webview {
namespace {

struct ErrorMessage {
  std::string operator()(const Error::EventLoopGone&) const { return "the event loop has gone"; }
  std::string operator()(const Error::WindowNotFound& e) const { return fmt::format("window not found: {}", e.label); }
  std::string operator()(const Error::WindowExists& e) const {
    return fmt::format("a window labelled {} already exists", e.label);
  }
  std::string operator()(const Error::Backend& e) const { return e.text; }
  std::string operator()(const Error::NoDisplay& e) const {
    // An unnamed display is left out so the text does not end in a stray space; a display ":1"
    // gives "failed to open the display :1".
    return e.display.empty() ? std::string("failed to open the display") : "failed to open the display " + e.display;
  }
  std::string operator()(const Error::PluginSetup& e) const {
    return fmt::format("plug-in set-up failed: {}: {}", e.plugin, e.text);
  }
  std::string operator()(const Error::InvalidConfig& e) const { return fmt::format("invalid configuration: {}", e.text); }
  std::string operator()(const Error::Io& e) const { return fmt::format("io error: {}", e.text); }
  std::string operator()(const Error::HandOverFailed& e) const {
    return fmt::format("this launch could not be handed to the running instance: {}", e.text);
  }
};

}  // namespace

std::string Error::message() const { return std::visit(ErrorMessage{}, value_); }

}  // namespace kf_webview
