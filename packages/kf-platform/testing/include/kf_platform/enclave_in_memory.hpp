#pragma once
// An enclave kept in process memory with software P-256 keys: a stand-in for tests and the
// headless harness, never for the product. It can also act out the failures a real enclave
// has: refusing to create a key, or creating one that is never found again.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kf_platform/enclave.hpp"

namespace kf_platform {

class InMemoryEnclave final : public Enclave {
 public:
  enum class Behaviour {
    Working,
    CreateFails,         // create_key fails with EnclaveError::failure(kCreateFailure)
    CreatedKeyNotFound,  // create_key succeeds, find_key never finds the key
  };
  static constexpr std::string_view kCreateFailure = "key generation refused";

  explicit InMemoryEnclave(Behaviour behaviour = Behaviour::Working) : behaviour_(behaviour) {}

  [[nodiscard]] std::unique_ptr<EnclaveKey> find_key(std::string_view label) override;
  std::expected<void, EnclaveError> create_key(std::string_view label) override;

  // How many keys create_key has made so far.
  std::size_t created_keys() const;

 private:
  struct Entry;
  Behaviour behaviour_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> keys_;
};

}  // namespace kf_platform
