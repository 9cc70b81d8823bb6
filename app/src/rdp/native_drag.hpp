#pragma once
// Drag-out from a remote session's view onto the local desktop. The native side is told when
// a drag leaves the view (with its manifest of files) and when it ends; it validates both
// against the rules of a drag manifest and keeps nothing. Originating the native drag
// itself is not part of this version.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rdp/error.hpp"

namespace kelpforge_app_lib::rdp::commands {

using error::RdpError;

inline constexpr std::size_t kMaxDragFiles = 4096;
inline constexpr std::size_t kMaxFileIdLength = 256;
inline constexpr std::size_t kMaxFileNameLength = 512;
inline constexpr std::size_t kMaxMimeLength = 255;

// One file of a drag manifest: an object with "file_id", "name", "size", "mime" (unknown
// members ignored), or an array of exactly these four values. "size" and "mime" may be
// absent or null.
struct DraggedFileInfo {
  std::string file_id;
  std::string name;
  std::optional<std::uint64_t> size;  // never checked
  std::optional<std::string> mime;

  static std::expected<DraggedFileInfo, std::string> from_json(const nlohmann::json& value);
};

// The "manifest" argument: a JSON array of DraggedFileInfo, in the order of the drag.
struct DragManifest {
  std::vector<DraggedFileInfo> files;

  static std::expected<DragManifest, std::string> from_json(const nlohmann::json& value);
};

// Checks the drag id, the manifest's size and every entry in order (the first failure
// decides), then emits an information event. Null on success.
std::expected<void, RdpError> rdp_viewer_start_native_drag(std::string_view drag_id,
                                                           const std::vector<DraggedFileInfo>& manifest);
// Checks the drag id and the outcome ("dropped" or "cancelled", exactly), then emits an
// information event. A drag never started is fine.
std::expected<void, RdpError> rdp_viewer_end_native_drag(std::string_view drag_id, std::string_view outcome);

}  // namespace kelpforge_app_lib::rdp::commands
