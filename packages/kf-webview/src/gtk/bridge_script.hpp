#pragma once
// The page side of the command bridge: the script injected at document start in the top
// frame of every web view, and the form of the messages it sends and the replies it takes.

#include <expected>
#include <string>
#include <string_view>

#include "kf_webview/bridge_names.hpp"
#include "kf_webview/invoke.hpp"

namespace kf_webview::gtk {

// The bridge script under the given names, which are script identifiers. frame_token is a
// fresh random text that only the top frame's script knows; a message without it did not
// come through this frame's bridge object.
std::string bridge_script(const BridgeNames& names, std::string_view frame_token);

// One call as the page sent it.
struct BridgeMessage {
  std::string command;
  Payload payload;
  bool from_bridge_object = false;  // carried the frame token
};

// Parses a message text ({"cmd", "args" | "bytes_b64", "token"}); an error names what is wrong.
std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text,
                                                               std::string_view frame_token);

// The reply text the page's promise takes: {"ok":true|false,"value":<answer json>}.
std::string bridge_reply(const Answer& answer);

// The script that delivers an emitted event to the page's listeners, through the page-side
// function named names.event_dispatch.
std::string event_delivery_script(const BridgeNames& names, std::string_view event, std::string_view payload_json);

}  // namespace kf_webview::gtk
