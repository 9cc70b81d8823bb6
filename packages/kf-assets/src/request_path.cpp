#include "request_path.hpp"

#include <cstdint>
#include <optional>

namespace kf_assets::detail {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto hi = hex_value(text[i + 1]);
      const auto lo = hex_value(text[i + 2]);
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

// Bytes after the lead byte of a well-formed sequence: how many, and the range of the first
// of them (the others are always 80..BF). Zero for a byte that cannot start a sequence.
struct LeadRule {
  int continuation;
  std::uint8_t low;
  std::uint8_t high;
};

LeadRule lead_rule(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return {1, 0x80, 0xBF};
  if (b == 0xE0) return {2, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {2, 0x80, 0xBF};
  if (b == 0xED) return {2, 0x80, 0x9F};
  if (b == 0xF0) return {3, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {3, 0x80, 0xBF};
  if (b == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    if (b < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    const LeadRule rule = lead_rule(b);
    if (rule.continuation == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < rule.continuation; ++k, ++j) {
      const std::uint8_t low = k == 0 ? rule.low : 0x80;
      const std::uint8_t high = k == 0 ? rule.high : 0xBF;
      if (j >= bytes.size() || static_cast<std::uint8_t>(bytes[j]) < low ||
          static_cast<std::uint8_t>(bytes[j]) > high) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, j - i));
    } else {
      out.append(kReplacement);  // the maximal invalid subpart ends before byte j
    }
    i = j;
  }
  return out;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) { return replace_invalid_utf8(percent_decode(text)); }

std::string normalize_request_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

}  // namespace kf_assets::detail
