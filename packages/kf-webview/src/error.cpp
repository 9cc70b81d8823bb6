#include "kf_webview/error.hpp"

#include <fmt/format.h>

namespace kf_webview {

Error Error::plugin_setup(std::string_view plugin, std::string_view text) {
  return {Kind::PluginSetup, fmt::format("{}: {}", plugin, text)};
}

std::string Error::message() const {
  switch (kind) {
    case Kind::EventLoopGone: return "the event loop has gone";
    case Kind::WindowNotFound: return fmt::format("window not found: {}", detail);
    case Kind::WindowExists: return fmt::format("a window labelled {} already exists", detail);
    case Kind::Backend: return detail;
    case Kind::PluginSetup: return fmt::format("plug-in set-up failed: {}", detail);
    case Kind::InvalidConfig: return fmt::format("invalid configuration: {}", detail);
    case Kind::Io: return fmt::format("io error: {}", detail);
  }
  return detail;
}

}  // namespace kf_webview
