#pragma once
// The user's access token as it arrives in the "authToken" argument of a remote-desktop
// command: the JSON string exactly as sent (not trimmed; the empty text too). It is a plain
// copy, handed to the API client as the bearer credential and never logged or shown; each
// command checks its length itself (at most 8192 bytes, field "auth_token").

#include <cstddef>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace kelpforge_app_lib::rdp::bearer {

class BearerToken {
 public:
  BearerToken() = default;
  explicit BearerToken(std::string text) : text_(std::move(text)) {}

  // The argument reader's mapping: a JSON string, anything else is refused with the JSON
  // reader's text ("invalid type: null, expected a string").
  static std::expected<BearerToken, std::string> from_json(const nlohmann::json& value);

  const std::string& expose() const { return text_; }
  std::size_t size() const { return text_.size(); }

 private:
  std::string text_;
};

}  // namespace kelpforge_app_lib::rdp::bearer
