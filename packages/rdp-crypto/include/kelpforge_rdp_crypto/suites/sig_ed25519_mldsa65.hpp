#pragma once
// The hybrid signature suite Ed25519 + ML-DSA-65.
//   public key (1984 bytes): Ed25519 public key (32) || ML-DSA-65 public key (1952)
//   secret key (64 bytes):   Ed25519 private key (32) || ML-DSA-65 seed xi (32)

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

namespace kelpforge_rdp_crypto::suites::sig_ed25519_mldsa65 {

inline constexpr std::string_view kAlgorithmId = "Ed25519+ML-DSA-65";
inline constexpr std::size_t kPublicKeySize = 1984;
inline constexpr std::size_t kSecretKeySize = 64;

// Its bytes are overwritten with zeros when it is destroyed or moved from; it cannot be copied.
class HybridSigSecretKey {
 public:
  explicit HybridSigSecretKey(std::span<const std::uint8_t, kSecretKeySize> bytes);

  std::span<const std::uint8_t, kSecretKeySize> bytes() const { return bytes_.span(); }
  std::span<const std::uint8_t, 32> ed25519_secret() const { return bytes().first<32>(); }

 private:
  kf_core::util::SecretArray<kSecretKeySize> bytes_;
};

struct Ed25519MlDsa65Sig {
  using SecretKey = HybridSigSecretKey;
  using SecretKeyBytes = kf_core::util::SecretArray<kSecretKeySize>;
  struct KeyPair {
    std::vector<std::uint8_t> public_key;  // 1984 bytes
    HybridSigSecretKey secret_key;
  };

  // Draws the Ed25519 private key (32 bytes), then xi (32 bytes), from the OS.
  static std::expected<KeyPair, CryptoError> keypair();
  static std::expected<KeyPair, CryptoError> keypair(const os_random::RandomSource& random);

  static traits::Bytes pk_to_bytes(std::span<const std::uint8_t> public_key);
  // The stored form, wiped when the returned value is destroyed.
  static SecretKeyBytes sk_to_bytes(const HybridSigSecretKey& secret_key);
  // Exactly 64 bytes, taken unchanged.
  static std::expected<HybridSigSecretKey, CryptoError> sk_from_bytes(std::span<const std::uint8_t> bytes);
  static traits::Bytes sig_to_bytes(std::span<const std::uint8_t> signature);
};

static_assert(traits::SigSuite<Ed25519MlDsa65Sig>);

}  // namespace kelpforge_rdp_crypto::suites::sig_ed25519_mldsa65
