// Fuzz target: chunked decoding, and the early stop of the body reader. Wherever the
// incremental scan says the body is complete, decoding that prefix must give exactly
// what decoding the whole input gives: stopping early never changes the result.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../src/net/chunked.hpp"
#include "kf_core/net/http.hpp"

namespace {

bool same(const std::expected<std::string, kf_core::error::Error>& a,
          const std::expected<std::string, kf_core::error::Error>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? *a == *b : a.error().message() == b.error().message();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the sizes of the pieces the body arrives in.
  const std::size_t step = 1 + data[0] % 17;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  const auto whole = kf_core::net::http::decode_chunked(input, "h");
  kf_core::net::detail::ChunkedScan scan;
  for (std::size_t have = 0; have < input.size();) {
    have = std::min(input.size(), have + step);
    if (kf_core::net::detail::chunked_body_complete(input.substr(0, have), scan)) {
      if (!same(kf_core::net::http::decode_chunked(input.substr(0, have), "h"), whole)) std::abort();
      break;
    }
  }
  return 0;
}
