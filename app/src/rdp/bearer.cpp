/*
 * Turns a JSON value into a token through the shared string reader, whose error is passed on
 * unchanged.
 */
#include "rdp/bearer.hpp"

#include "kf_core/util/json.hpp"

namespace kelpforge_app_lib::rdp::bearer {

std::expected<BearerToken, std::string> BearerToken::from_json(const nlohmann::json& value) {
  auto text = kf_core::util::json::read_string(value);
  if (!text) return std::unexpected(text.error());
  return BearerToken(std::move(*text));
}

}  // namespace kelpforge_app_lib::rdp::bearer
