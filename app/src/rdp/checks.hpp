#pragma once
// The argument checks every remote-desktop command shares. Each answers nothing on success
// and an RdpError::Session with its fixed text otherwise; none of them quotes the text it
// refused.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kf_core/token.hpp"
#include "rdp/error.hpp"

namespace kelpforge_app_lib::rdp::commands {

using error::RdpError;

// A failure of the commands' own steps: RdpError::Session with the text.
inline std::unexpected<RdpError> session_error(std::string text) {
  return std::unexpected<RdpError>(RdpError::Session{std::move(text)});
}

// Longest "authToken" the commands that call the API accept, in bytes (field "auth_token"):
// the token's own limit.
inline constexpr std::size_t kMaxAuthTokenLength = kf_core::token::BearerToken::kMaxBytes;

// Longest id the commands accept, in bytes.
inline constexpr std::size_t kMaxIdLength = 128;

// "{field} exceeds max length ({length} > {cap})" when text is longer than cap bytes.
std::expected<void, RdpError> check_max_len(std::string_view field, std::string_view text, std::size_t cap);

// How a refused id is reported: "invalid {field}: len={n}", alone (Plain) or followed by
// " (allowed: [A-Za-z0-9_-]{1,128})" (Class).
enum class IdForm { Plain, Class };

// 1 to 128 bytes, each an ASCII letter, digit, "_" or "-".
std::expected<void, RdpError> check_id(std::string_view field, std::string_view text, IdForm form);

// True when text is 1 to max_length bytes of ASCII letters, digits, "_" and "-".
[[nodiscard]] bool is_safe_id(std::string_view text, std::size_t max_length = kMaxIdLength);

// "{field} JSON exceeds max size ({length} > {cap})" when the value's compact JSON text is
// longer than cap bytes.
std::expected<void, RdpError> check_bounded_json(std::string_view field, const nlohmann::json& value, std::size_t cap);

}  // namespace kelpforge_app_lib::rdp::commands
