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

std::string BearerToken::into_plain() && {
  std::string plain = std::move(text_);
  wipe_string(text_);
  return plain;
}

}  // namespace kf_core::token
