// Both Base64 decoders on arbitrary text: no crash, and a text that decodes is exactly
// the encoding of what it decodes to (strict decoders accept one spelling only).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kf_core/util/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace util = kf_core::util;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = util::base64_decode(text)) {
    if (util::base64_encode(*bytes) != text) std::abort();
  } else {
    (void)bytes.error().message();
  }
  if (const auto bytes = util::base64url_decode(text)) {
    if (util::base64url_encode(*bytes) != text) std::abort();
  } else {
    (void)bytes.error().message();
  }
  const auto round = util::base64_decode(util::base64_encode(text));
  if (!round || round->size() != size) std::abort();
  return 0;
}
