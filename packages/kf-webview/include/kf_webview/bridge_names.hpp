#pragma once
// The names under which a page meets the command bridge. They are script identifiers (letters,
// digits, "_" and "$", not starting with a digit). The framework's own names serve an
// application that gives none.

#include <string>
#include <string_view>

namespace kf_webview {

struct BridgeNames {
  // The bridge object: window.<object> = {invoke, listen}.
  std::string object = "__KF__";
  // The script-message handler that carries the calls: window.webkit.messageHandlers.<handler>.
  std::string handler = "kfBridge";
  // The page-side function that delivers an emitted event: window.<event_dispatch>(event, payload).
  std::string event_dispatch = "__KF_DISPATCH_EVENT__";
};

// Whether the text can name a property in a script as written (window.<name>).
[[nodiscard]] bool is_script_identifier(std::string_view name);

// Whether all three names are script identifiers.
[[nodiscard]] bool are_script_identifiers(const BridgeNames& names);

}  // namespace kf_webview
