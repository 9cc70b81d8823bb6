// Reading an identity bundle from arbitrary bytes: no crash, no throw; whatever reads
// writes back out and reads again to an equal bundle, and its canonical encoding either
// stays within the limit or is refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kelpforge_rdp_crypto/identity/bundle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kelpforge_rdp_crypto::identity::bundle::IdentityBundle;
  const auto bundle = IdentityBundle::from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!bundle) return 0;
  const auto again = IdentityBundle::from_json(bundle->to_json());
  if (!again || *again != *bundle) std::abort();
  const auto encoded = bundle->canonical_bytes_for_hash();
  if (encoded && encoded->size() > kelpforge_rdp_crypto::identity::bundle::kMaxCanonicalSize) std::abort();
  if (encoded != again->canonical_bytes_for_hash()) std::abort();
  return 0;
}
