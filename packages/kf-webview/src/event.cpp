/*
 * Names an event target as text and decides which web views it reaches. Any reaches them all, App
 * none, and Window and Webview both need an exact label match.
 */
#include "kf_webview/event.hpp"

namespace kf_webview {

std::string EventTarget::describe() const {
  switch (kind) {
    case Kind::Any: return "any";
    case Kind::App: return "app";
    case Kind::Window: return "window:" + label;
    case Kind::Webview: return "webview:" + label;
  }
  return "any";
}

bool EventTarget::reaches_webview(std::string_view webview_label) const {
  switch (kind) {
    case Kind::Any: return true;
    case Kind::App: return false;
    case Kind::Window:
    case Kind::Webview: return label == webview_label;
  }
  return false;
}

}  // namespace kf_webview
