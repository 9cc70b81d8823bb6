#pragma once
// Base64 (RFC 4648): the standard alphabet with '=' padding, and the URL-safe alphabet
// without padding. Both decoders are strict: no white space, canonical padding only,
// and a last symbol whose unused low bits are not zero is refused.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kf_core::util {

// Why a Base64 text was refused. message() gives the fixed display text:
//   InvalidByte       "Invalid symbol {byte value}, offset {offset}."
//   InvalidLength     "Invalid input length: {length}"
//   InvalidLastSymbol "Invalid last symbol {byte value}, offset {offset}."
//   InvalidPadding    "Invalid padding"
struct Base64Error {
  enum class Kind { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Kind kind;
  std::size_t offset = 0;   // InvalidByte, InvalidLastSymbol; the length for InvalidLength
  std::uint8_t byte = 0;    // InvalidByte, InvalidLastSymbol

  std::string message() const;
  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);
std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text);

}  // namespace kf_core::util
