/*
 * Answers each lookup with no key and each creation with the unavailable error, whatever the
 * label, and keeps no state.
 */
#include "kf_platform/enclave_unavailable.hpp"

#include <string>

namespace kf_platform {

std::unique_ptr<EnclaveKey> UnavailableEnclave::find_key(std::string_view) { return nullptr; }

std::expected<void, EnclaveError> UnavailableEnclave::create_key(std::string_view) {
  return std::unexpected(EnclaveError::unavailable(std::string(kDescription)));
}

}  // namespace kf_platform
