#pragma once
// The hybrid key-encapsulation suite X25519 + ML-KEM-768.
//   public key (1216 bytes): ML-KEM-768 encapsulation key (1184) || X25519 public key (32)
//   secret key (96 bytes):   ML-KEM seed d (32) || z (32) || X25519 secret as drawn (32)

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "kelpforge_rdp_crypto/error.hpp"
#include "kelpforge_rdp_crypto/os_random.hpp"
#include "kelpforge_rdp_crypto/traits.hpp"
#include "kf_core/util/secret_array.hpp"

namespace kelpforge_rdp_crypto::suites::kem_x25519_mlkem768 {

inline constexpr std::string_view kAlgorithmId = "X25519+ML-KEM-768";
inline constexpr std::size_t kPublicKeySize = 1216;
inline constexpr std::size_t kSecretKeySize = 96;

// Its bytes are overwritten with zeros when it is destroyed or moved from; it cannot be copied.
class HybridKemSecretKey {
 public:
  explicit HybridKemSecretKey(std::span<const std::uint8_t, kSecretKeySize> bytes);

  std::span<const std::uint8_t, kSecretKeySize> bytes() const { return bytes_.span(); }
  std::span<const std::uint8_t, 64> ml_kem_seed() const { return bytes().first<64>(); }
  std::span<const std::uint8_t, 32> x25519_secret() const { return bytes().last<32>(); }

 private:
  kf_core::util::SecretArray<kSecretKeySize> bytes_;
};

struct X25519MlKem768Kem {
  using SecretKey = HybridKemSecretKey;
  using SecretKeyBytes = kf_core::util::SecretArray<kSecretKeySize>;
  struct KeyPair {
    std::vector<std::uint8_t> public_key;  // 1216 bytes
    HybridKemSecretKey secret_key;
  };

  // Draws d || z (64 bytes), then the X25519 secret (32 bytes), from the OS.
  static std::expected<KeyPair, CryptoError> keypair();
  static std::expected<KeyPair, CryptoError> keypair(const os_random::RandomSource& random);

  static traits::Bytes pk_to_bytes(std::span<const std::uint8_t> public_key);
  // The stored form, wiped when the returned value is destroyed.
  static SecretKeyBytes sk_to_bytes(const HybridKemSecretKey& secret_key);
  // Exactly 96 bytes, taken unchanged.
  static std::expected<HybridKemSecretKey, CryptoError> sk_from_bytes(std::span<const std::uint8_t> bytes);
  static traits::Bytes ct_to_bytes(std::span<const std::uint8_t> ciphertext);
};

static_assert(traits::KemSuite<X25519MlKem768Kem>);

}  // namespace kelpforge_rdp_crypto::suites::kem_x25519_mlkem768
