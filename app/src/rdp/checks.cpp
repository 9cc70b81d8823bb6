/*
 * Measures arguments against limits and words the refusals, which give lengths in place of the
 * refused content. Text lengths are bytes, so a two-byte UTF-8 letter counts twice.
 */
#include "rdp/checks.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kf_core/util/json.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

// Explicit ranges keep the answer independent of the locale; the bytes of a multi-byte UTF-8
// character match none of them.
bool is_id_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::expected<void, RdpError> check_max_len(std::string_view field, std::string_view text, std::size_t cap) {
  if (text.size() <= cap) return {};
  return std::unexpected(RdpError::Session{fmt::format("{} exceeds max length ({} > {})", field, text.size(), cap)});
}

bool is_safe_id(std::string_view text, std::size_t max_length) {
  // The empty test is needed because all_of is true for an empty range.
  return !text.empty() && text.size() <= max_length && std::all_of(text.begin(), text.end(), is_id_byte);
}

std::expected<void, RdpError> check_id(std::string_view field, std::string_view text, IdForm form) {
  if (is_safe_id(text)) return {};
  std::string message = fmt::format("invalid {}: len={}", field, text.size());
  // Appended outside fmt::format, which would read the braces in {1,128} as a replacement field.
  if (form == IdForm::Class) message += " (allowed: [A-Za-z0-9_-]{1,128})";
  return std::unexpected(RdpError::Session{std::move(message)});
}

std::expected<void, RdpError> check_bounded_json(std::string_view field, const nlohmann::json& value, std::size_t cap) {
  // The value is serialised in full just to be measured: {"a":1} counts as 7 bytes.
  const std::size_t length = kf_core::util::json::dump(value).size();
  if (length <= cap) return {};
  return std::unexpected(RdpError::Session{fmt::format("{} JSON exceeds max size ({} > {})", field, length, cap)});
}

}  // namespace kelpforge_app_lib::rdp::commands
