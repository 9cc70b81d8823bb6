#include "kf_core/token.hpp"

#include <utility>

#include <openssl/crypto.h>

namespace kf_core::token {

void wipe_string(std::string& text) noexcept {
  // Growing to the capacity never reallocates, and makes the spare bytes part of the
  // string so that they may be overwritten too.
  text.resize(text.capacity());
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

BearerToken::BearerToken(std::string&& text) : text_(std::move(text)) { wipe_string(text); }

BearerToken::BearerToken(std::string_view text) : text_(text) {}

std::expected<BearerToken, std::string> BearerToken::from_json(const util::json::Value& value) {
  if (!value.is_string()) return std::unexpected(util::json::read_string(value).error());
  return BearerToken(std::string_view(value.get_ref<const std::string&>()));
}

BearerToken::BearerToken(BearerToken&& other) noexcept : text_(std::move(other.text_)) { wipe_string(other.text_); }

BearerToken& BearerToken::operator=(BearerToken&& other) noexcept {
  if (this != &other) {
    wipe_string(text_);
    text_ = std::move(other.text_);
    wipe_string(other.text_);
  }
  return *this;
}

BearerToken::~BearerToken() { wipe_string(text_); }

bool BearerToken::has_control_characters() const {
  for (std::size_t i = 0; i < text_.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text_[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < text_.size()) {
      const auto next = static_cast<unsigned char>(text_[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string BearerToken::into_plain() && {
  std::string plain = std::move(text_);
  wipe_string(text_);
  return plain;
}

}  // namespace kf_core::token
