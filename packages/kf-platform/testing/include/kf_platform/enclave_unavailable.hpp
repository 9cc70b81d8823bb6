#pragma once
// An enclave that is there but cannot serve: it holds no key and creates none, the way a
// system without a Secure Enclave answers. For the fallback paths of the device factor.

#include "kf_platform/enclave.hpp"

namespace kf_platform {

class UnavailableEnclave final : public Enclave {
 public:
  // The description in every create_key failure.
  static constexpr std::string_view kDescription = "no Secure Enclave on this system";

  [[nodiscard]] std::unique_ptr<EnclaveKey> find_key(std::string_view label) override;
  std::expected<void, EnclaveError> create_key(std::string_view label) override;
};

}  // namespace kf_platform
