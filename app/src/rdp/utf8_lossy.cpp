/*
 * Repairs arbitrary bytes into valid UTF-8. utf8_lossy walks the input and sequence_at measures
 * the next piece, which is copied when well formed and replaced otherwise; a piece is at least one
 * byte long, so the walk ends.
 */
#include "rdp/utf8_lossy.hpp"

#include <cstdint>

namespace kelpforge_app_lib::rdp::commands {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence that starts at bytes[pos], or the length of the
// maximal ill-formed subpart there (at least 1) with ok = false.
std::size_t sequence_at(std::string_view bytes, std::size_t pos, bool& ok) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(pos);
  ok = false;
  if (lead < 0x80) {
    ok = true;
    return 1;
  }
  std::size_t need = 0;
  // Bounds for the second byte only. The narrower ones below shut out overlong forms (E0, F0),
  // surrogates (ED) and values above U+10FFFF (F4).
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t i = pos + length;
    if (i >= bytes.size()) return length;
    const std::uint8_t b = byte(i);
    const std::uint8_t lo = k == 0 ? low : 0x80;
    const std::uint8_t hi = k == 0 ? high : 0xBF;
    // The offending byte is not counted, so it is read again as a lead: E2 82 41 gives one
    // replacement, then "A".
    if (b < lo || b > hi) return length;
    ++length;
  }
  ok = true;
  return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    bool ok = false;
    const std::size_t length = sequence_at(bytes, pos, ok);
    if (ok) {
      out.append(bytes.substr(pos, length));
    } else {
      out.append(kReplacement);
    }
    pos += length;
  }
  return out;
}

}  // namespace kelpforge_app_lib::rdp::commands
