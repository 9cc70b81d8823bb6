#pragma once
// Hexadecimal: lowercase encoding; decoding of digits in either case.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kf_core::util {

// The value of one hexadecimal digit ("0"-"9", "a"-"f", "A"-"F"); nothing for any other byte.
[[nodiscard]] constexpr std::optional<std::uint8_t> hex_digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

[[nodiscard]] constexpr bool is_hex_digit(char c) noexcept { return hex_digit_value(c).has_value(); }

// The number a run of hexadecimal digits in either case stands for. Nothing when the run is
// empty, holds anything but digits (no sign, no "0x", no blanks) or exceeds 64 bits; leading
// zeros do not count against the width.
[[nodiscard]] constexpr std::optional<std::uint64_t> hex_number(std::string_view digits) noexcept {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = hex_digit_value(c);
    if (!digit || value > (UINT64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | *digit;
  }
  return value;
}

std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// Accepts lowercase only; an odd length or any other character gives nullopt.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> hex_decode_lower(std::string_view text);

// Each "%" with two hex digits of either case after it becomes the byte they spell, once
// (what it makes is not read again); any other "%" stays as it is.
std::string percent_decode(std::string_view text);

// SHA-256 of the bytes as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace kf_core::util
