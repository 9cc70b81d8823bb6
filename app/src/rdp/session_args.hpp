#pragma once
// The argument records of the session-start commands and the capture-source record.
// Neither start record is checked beyond its JSON types: no length cap, no id rule.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelpforge_app_lib::rdp::commands {

// "args" of rdp_start_host_session: an object with these members, or an array of exactly
// their four values in this order. Every member is a required string.
struct StartHostSessionArgs {
  std::string viewer_device_id;
  std::string viewer_user_id;
  std::string viewer_pubkey_hash;
  std::string signaling_session_id;

  static std::expected<StartHostSessionArgs, std::string> from_json(const nlohmann::json& value);
};

// "args" of rdp_start_viewer_session: an object, or an array of exactly six values in this
// order. want_window_id may be absent or null (both none) or a string.
struct StartViewerSessionArgs {
  std::string host_device_id;
  std::string expected_pubkey_hash;
  std::string viewer_user_id;
  std::string viewer_device_id;
  std::string signaling_session_id;
  std::optional<std::string> want_window_id;

  static std::expected<StartViewerSessionArgs, std::string> from_json(const nlohmann::json& value);
};

// One screen-capture source offered to a host session: {"id", "label", "kind"} in this order.
struct CaptureSource {
  std::string id;
  std::string label;
  std::string kind;
};

void to_json(nlohmann::ordered_json& out, const CaptureSource& source);

}  // namespace kelpforge_app_lib::rdp::commands
