#include "request_path.hpp"

#include "kf_core/util/hex.hpp"
#include "kf_core/util/utf8.hpp"

namespace kf_assets::detail {
namespace {

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto hi = kf_core::util::hex_digit_value(text[i + 1]);
      const auto lo = kf_core::util::hex_digit_value(text[i + 2]);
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

}  // namespace

std::string percent_decode_lossy(std::string_view text) { return kf_core::util::to_valid_utf8(percent_decode(text)); }

std::string normalize_request_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

}  // namespace kf_assets::detail
