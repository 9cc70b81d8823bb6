#pragma once
// The public key as a JSON Web Key (RFC 7517): {"kty":"EC","crv":"P-256","x":...,"y":...}
// with no white space, exactly these four members in this order, x and y the base64url
// (no padding) of the 32-byte big-endian coordinates.

#include <cstdint>
#include <span>
#include <string>

namespace kelpforge_app_lib::device_factor {

std::string jwk_from_xy(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y);

}  // namespace kelpforge_app_lib::device_factor
