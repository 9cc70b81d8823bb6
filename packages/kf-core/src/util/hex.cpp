/*
 * Converts bytes to and from hex text, decodes percent escapes and gives SHA-256 digests as hex.
 * The hex decoder is strict and refuses the whole text on one bad character, while the percent
 * decoder never fails.
 */
#include "kf_core/util/hex.hpp"

#include "kf_core/util/ascii.hpp"
#include "kf_core/util/sha256.hpp"

#include "util/text_bytes.hpp"

namespace kf_core::util {

namespace {

constexpr std::string_view kDigits = "0123456789abcdef";

// A digit that lowercasing would change is refused, so each byte sequence has just one accepted
// spelling.
std::optional<std::uint8_t> lower_hex_value(char c) {
  return ascii_lower(c) == c ? hex_digit_value(c) : std::nullopt;
}

}  // namespace

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::string hex_lower(std::string_view bytes) { return hex_lower(detail::as_bytes(bytes)); }

std::optional<std::vector<std::uint8_t>> hex_decode_lower(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const auto hi = lower_hex_value(text[i]);
    const auto lo = lower_hex_value(text[i + 1]);
    if (!hi || !lo) return std::nullopt;
    // For "4f" the halves are 4 and 15, giving 64 + 15 = 79.
    out.push_back(static_cast<std::uint8_t>((*hi << 4) | *lo));
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Needs two characters after the percent sign. A short or malformed escape such as "%4" or
    // "%zz" is copied as it stands. Output is not decoded again: "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto hi = hex_digit_value(text[i + 1]);
      const auto lo = hex_digit_value(text[i + 2]);
      if (hi && lo) {
        out.push_back(static_cast<char>(*hi * 16 + *lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return hex_lower(sha256(bytes)); }

std::string sha256_hex(std::string_view bytes) { return sha256_hex(detail::as_bytes(bytes)); }

}  // namespace kf_core::util
