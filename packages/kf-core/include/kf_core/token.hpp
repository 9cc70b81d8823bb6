#pragma once
// The user's access token as it arrives in a command argument. Its buffer (the whole
// capacity) is wiped when the token is destroyed or moved from, it cannot be copied by
// accident, and it has no text form: there is no operator<<, no formatter and no
// conversion, so it cannot end up in a log line. Read it with expose() only where it is
// sent.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "kf_core/util/json.hpp"
#include "kf_core/util/secret_buffer.hpp"
#include "kf_core/util/sha256.hpp"

namespace kf_core::token {

class BearerToken {
 public:
  // The accepted length of a token that is used: 1 to 8192 bytes, not trimmed.
  static constexpr std::size_t kMinBytes = 1;
  static constexpr std::size_t kMaxBytes = 8192;

  BearerToken() = default;
  // Takes the text over and wipes whatever the source string still holds.
  explicit BearerToken(std::string&& text);
  explicit BearerToken(std::string_view text);
  explicit BearerToken(const char* text) : BearerToken(std::string_view(text)) {}

  // Reads the token from a JSON argument: any JSON string, unchanged (the length is
  // checked by the user, see has_valid_length); any other JSON value gives the JSON
  // reader's mismatch text.
  static std::expected<BearerToken, std::string> from_json(const util::json::Value& value);

  BearerToken(const BearerToken&) = delete;
  BearerToken& operator=(const BearerToken&) = delete;
  BearerToken(BearerToken&& other) noexcept = default;
  BearerToken& operator=(BearerToken&& other) noexcept = default;
  ~BearerToken() = default;

  // 1 to 8192 bytes.
  [[nodiscard]] bool has_valid_length() const { return size() >= kMinBytes && size() <= kMaxBytes; }
  // True when the token holds a control character (U+0000 to U+001F, U+007F, U+0080 to
  // U+009F): such a token can never go out in a header, so it is refused up front.
  [[nodiscard]] bool has_control_characters() const;
  [[nodiscard]] bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }

  // The secret itself, for the one place that sends it.
  std::string_view expose() const { return text_.view(); }

  util::Sha256Digest sha256() const { return util::sha256(text_.view()); }

 private:
  util::SecretBuffer text_;
};

}  // namespace kf_core::token
