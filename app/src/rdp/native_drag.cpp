/*
 * Parses a drag manifest from JSON and checks the start and the end of a drag. The from_json
 * functions settle only shape and types and answer plain text errors; limits and character rules
 * apply later, when rdp_viewer_start_native_drag passes the entries to check_entry. Start and end
 * share no state: each call is judged by its own arguments and leaves only a log line on success.
 */
#include "rdp/native_drag.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kf_core/log.hpp"
#include "kf_core/util/json.hpp"
#include "kf_core/util/quoted_literal.hpp"
#include "kf_core/util/unicode.hpp"
#include "rdp/checks.hpp"
#include "kf_core/util/json_record.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

constexpr std::string_view kDragLogTarget = "kelpforge_app_lib::rdp::commands";

// Space, ";" and "=" are in the set so that parameters pass, as in "text/plain; charset=utf-8";
// quotes and commas do not.
bool is_mime_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view(" +-./;=_").find(c) != std::string_view::npos;
}

bool is_control(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// These characters change how a name looks without showing themselves: with U+202E after "photo",
// the name "photo" + "gnp.exe" is displayed as "photoexe.png".
bool is_bidi_or_format(char32_t cp) {
  return cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF;
}

// Lengths are in bytes, not characters, and come before the content checks, which bounds the work
// and the name echoed in a message. The mime type is judged before the name's characters, so an
// entry with both wrong reports the mime type. The separator set is built with its length, 3,
// because it contains a NUL that would otherwise end it.
std::expected<void, RdpError> check_entry(const DraggedFileInfo& file) {
  if (!is_safe_id(file.file_id, kMaxFileIdLength)) {
    return session_error(fmt::format("invalid file_id: len={}", file.file_id.size()));
  }
  if (file.name.empty() || file.name.size() > kMaxFileNameLength) {
    return session_error(fmt::format("invalid file name: len={}", file.name.size()));
  }
  if (file.mime) {
    if (file.mime->size() > kMaxMimeLength) return session_error(fmt::format("invalid mime type: len={}", file.mime->size()));
    // An empty mime type passes, since there is no byte to object to.
    if (!std::all_of(file.mime->begin(), file.mime->end(), is_mime_byte)) {
      return session_error("mime type contains disallowed characters");
    }
  }
  // "." and ".." name a directory, not a file: no more a plain file name than "a/b".
  if (file.name == "." || file.name == ".." ||
      file.name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    // The name gets here ahead of the control and bidi checks, so it goes through quoted_literal;
    // the messages below leave the name out.
    return session_error(
        fmt::format("rejected file name containing path separators: {}", kf_core::util::quoted_literal(file.name)));
  }
  std::size_t pos = 0;
  while (pos < file.name.size()) {
    // decode_utf8 moves pos past what it read, which is what ends the loop. Testing single bytes
    // would refuse good names: U+00C0 is C3 80 in UTF-8, and 80 alone looks like a control.
    const char32_t cp = kf_core::util::decode_utf8(file.name, pos);
    if (is_control(cp)) return session_error("file name contains control characters");
    if (is_bidi_or_format(cp)) return session_error("file name contains bidi / formatting characters");
  }
  return {};
}

}  // namespace

std::expected<DraggedFileInfo, std::string> DraggedFileInfo::from_json(const nlohmann::json& value) {
  // The 4 and the indexes 0 to 3 below describe the array form, so a new field must change both.
  auto reader = kf_core::util::json::RecordReader::open(value, "DraggedFileInfo", 4);
  if (!reader) return std::unexpected(reader.error());
  DraggedFileInfo file;
  auto file_id = reader->required<std::string>(0, "file_id", kf_core::util::json::read_string);
  if (!file_id) return std::unexpected(file_id.error());
  file.file_id = std::move(*file_id);
  auto name = reader->required<std::string>(1, "name", kf_core::util::json::read_string);
  if (!name) return std::unexpected(name.error());
  file.name = std::move(*name);
  auto size = reader->optional<std::uint64_t>(2, "size", kf_core::util::json::read_u64);
  if (!size) return std::unexpected(size.error());
  file.size = *size;
  auto mime = reader->optional<std::string>(3, "mime", kf_core::util::json::read_string);
  if (!mime) return std::unexpected(mime.error());
  file.mime = std::move(*mime);
  return file;
}

std::expected<DragManifest, std::string> DragManifest::from_json(const nlohmann::json& value) {
  if (!value.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected a sequence", kf_core::util::json::describe(value)));
  }
  DragManifest manifest;
  // Only the reservation is capped, at 4097 entries; a longer array is still read in full, so the
  // later size check can report its true count.
  manifest.files.reserve(std::min(value.size(), kMaxDragFiles + 1));
  for (const auto& item : value) {
    auto file = DraggedFileInfo::from_json(item);
    if (!file) return std::unexpected(file.error());
    manifest.files.push_back(std::move(*file));
  }
  return manifest;
}

std::expected<void, RdpError> rdp_viewer_start_native_drag(std::string_view drag_id,
                                                           const std::vector<DraggedFileInfo>& manifest) {
  if (auto ok = check_id("drag_id", drag_id, IdForm::Plain); !ok) return ok;
  if (manifest.empty()) return session_error("empty drag manifest \u2014 at least one file is required");
  // 4096 files pass and 4097 are refused, before any entry is looked at.
  if (manifest.size() > kMaxDragFiles) {
    return session_error(fmt::format("drag manifest too large: {} files (max {})", manifest.size(), kMaxDragFiles));
  }
  for (const auto& file : manifest) {
    if (auto ok = check_entry(file); !ok) return ok;
  }
  kf_core::log::info(kDragLogTarget,
                     fmt::format("rdp_viewer_start_native_drag: drag_id={} files={} (stub \u2014 native drag "
                                 "origination lands in M6.2)",
                                 drag_id, manifest.size()));
  return {};
}

std::expected<void, RdpError> rdp_viewer_end_native_drag(std::string_view drag_id, std::string_view outcome) {
  if (auto ok = check_id("drag_id", drag_id, IdForm::Plain); !ok) return ok;
  if (outcome != "dropped" && outcome != "cancelled") {
    return session_error(
        fmt::format("invalid outcome '{}' \u2014 expected 'dropped' or 'cancelled'", outcome));
  }
  kf_core::log::info(kDragLogTarget, fmt::format("rdp_viewer_end_native_drag: drag_id={} outcome={} (stub)", drag_id, outcome));
  return {};
}

}  // namespace kelpforge_app_lib::rdp::commands
