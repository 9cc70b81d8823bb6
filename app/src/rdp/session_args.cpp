/*
 * Turns the JSON arguments of the two session-start commands into structs and writes a capture
 * source out as JSON. Both parsers open a RecordReader with the record's member count, read the
 * members by position and name, and hand back the first error they meet. A caller therefore gets a
 * whole record or an error text, not a half-filled struct.
 */
#include "rdp/session_args.hpp"

#include "kf_core/util/json_record.hpp"

namespace kelpforge_app_lib::rdp::commands {

namespace json = kf_core::util::json;
using json::RecordReader;

std::expected<StartHostSessionArgs, std::string> StartHostSessionArgs::from_json(const nlohmann::json& value) {
  auto reader = RecordReader::open(value, "StartHostSessionArgs", 4);
  if (!reader) return std::unexpected(reader.error());
  StartHostSessionArgs args;
  // Each tuple ties an array position and an object name to the member it fills. The positions 0
  // to 3 must match the order in the header and stay under the count of 4 given to open.
  for (auto [index, name, field] : {std::tuple{0u, "viewer_device_id", &args.viewer_device_id},
                                    std::tuple{1u, "viewer_user_id", &args.viewer_user_id},
                                    std::tuple{2u, "viewer_pubkey_hash", &args.viewer_pubkey_hash},
                                    std::tuple{3u, "signaling_session_id", &args.signaling_session_id}}) {
    auto text = reader->required<std::string>(index, name, json::read_string);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  return args;
}

std::expected<StartViewerSessionArgs, std::string> StartViewerSessionArgs::from_json(const nlohmann::json& value) {
  auto reader = RecordReader::open(value, "StartViewerSessionArgs", 6);
  if (!reader) return std::unexpected(reader.error());
  StartViewerSessionArgs args;
  for (auto [index, name, field] : {std::tuple{0u, "host_device_id", &args.host_device_id},
                                    std::tuple{1u, "expected_pubkey_hash", &args.expected_pubkey_hash},
                                    std::tuple{2u, "viewer_user_id", &args.viewer_user_id},
                                    std::tuple{3u, "viewer_device_id", &args.viewer_device_id},
                                    std::tuple{4u, "signaling_session_id", &args.signaling_session_id}}) {
    auto text = reader->required<std::string>(index, name, json::read_string);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  // Two layers: a read error sits in the outer result, while absent or null is a success holding
  // an empty optional.
  auto window = reader->optional<std::string>(5, "want_window_id", json::read_string);
  if (!window) return std::unexpected(window.error());
  args.want_window_id = std::move(*window);
  return args;
}

void to_json(nlohmann::ordered_json& out, const CaptureSource& source) {
  // Starting from a fresh object drops whatever out held, and ordered_json then keeps the order of
  // the assignments below.
  out = nlohmann::ordered_json::object();
  out["id"] = source.id;
  out["label"] = source.label;
  out["kind"] = source.kind;
}

}  // namespace kelpforge_app_lib::rdp::commands
