#include "device_factor/jwk.hpp"

#include "kf_core/util/base64.hpp"

namespace kelpforge_app_lib::device_factor {

std::string jwk_from_xy(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y) {
  // Every member is fixed text or base64url, so nothing needs JSON escaping.
  std::string jwk = R"({"kty":"EC","crv":"P-256","x":")";
  jwk += kf_core::util::base64url_encode(x);
  jwk += R"(","y":")";
  jwk += kf_core::util::base64url_encode(y);
  jwk += R"("})";
  return jwk;
}

}  // namespace kelpforge_app_lib::device_factor
