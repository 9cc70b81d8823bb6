#include "kf_platform/secret_text.hpp"

#include <utility>

#include <sodium.h>

namespace kf_platform {

void wipe(std::string& text) noexcept {
  // Growing to the capacity never reallocates and makes the spare bytes part of the string,
  // so they are overwritten too.
  text.resize(text.capacity());
  sodium_memzero(text.data(), text.size());
  text.clear();
}

SecretText::SecretText(std::string&& text) noexcept : text_(std::move(text)) { wipe(text); }

SecretText::SecretText(std::string_view text) : text_(text) {}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    wipe(text_);
    text_ = std::move(other.text_);
    wipe(other.text_);
  }
  return *this;
}

SecretText::~SecretText() { wipe(text_); }

}  // namespace kf_platform
