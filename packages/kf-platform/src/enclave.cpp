#include "kf_platform/enclave.hpp"

namespace kf_platform {

std::string EnclaveError::message() const {
  switch (kind_) {
    case Kind::Unavailable:
    case Kind::Failure: return description_;
    case Kind::NoPublicKey: return "no Secure Enclave public key";
    case Kind::NoExternalRepresentation: return "no public key external representation";
  }
  return description_;
}

std::unique_ptr<EnclaveKey> UnavailableEnclave::find_key(std::string_view) { return nullptr; }

std::expected<void, EnclaveError> UnavailableEnclave::create_key(std::string_view) {
  return std::unexpected(EnclaveError::unavailable(std::string(kDescription)));
}

}  // namespace kf_platform
