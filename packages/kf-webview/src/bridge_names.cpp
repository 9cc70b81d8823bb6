/*
 * Checks that bridge names can be pasted unquoted into script text: ASCII letters, digits,
 * underscore and dollar, with no leading digit. So "_a1" passes, while "1a", "a-b" and an empty
 * name fail.
 */
#include "kf_webview/bridge_names.hpp"

namespace kf_webview {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool is_script_identifier(std::string_view name) {
  if (name.empty() || !is_letter(name.front())) return false;
  for (char c : name) {
    if (!is_letter(c) && !is_digit(c)) return false;
  }
  return true;
}

bool are_script_identifiers(const BridgeNames& names) {
  return is_script_identifier(names.object) && is_script_identifier(names.handler) &&
         is_script_identifier(names.event_dispatch);
}

}  // namespace kf_webview
