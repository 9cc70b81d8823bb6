/*
 * Turns a request target into a relative path, cutting on the raw text before decoding.
 */
#include "request_path.hpp"

#include "kf_core/util/hex.hpp"
#include "kf_core/util/utf8.hpp"

namespace kf_assets::detail {
std::string percent_decode_lossy(std::string_view text) {
  return kf_core::util::to_valid_utf8(kf_core::util::percent_decode(text));
}

std::string normalize_request_path(std::string_view target) {
  // Cut before decoding, so an escaped "%3F" stays part of the path.
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  // Covers both an empty target and "/", whose only slash is already gone.
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

}  // namespace kf_assets::detail
