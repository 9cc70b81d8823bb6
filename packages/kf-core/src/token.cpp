/*
 * Builds a bearer token from text or a JSON string and can tell whether that text holds a control
 * character; nothing here runs that check on construction, so a caller has to ask.
 */
#include "kf_core/token.hpp"

#include <utility>

namespace kf_core::token {

BearerToken::BearerToken(std::string&& text) : text_(std::move(text)) {}

BearerToken::BearerToken(std::string_view text) : text_(text) {}

std::expected<BearerToken, std::string> BearerToken::from_json(const util::json::Value& value) {
  if (!value.is_string()) return std::unexpected(util::json::read_string(value).error());
  return BearerToken(std::string_view(value.get_ref<const std::string&>()));
}

bool BearerToken::has_control_characters() const {
  const std::string_view text = text_.view();
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters
    // without the cast.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace kf_core::token
