/*
 * Builds hybrid key pairs from an ML-KEM-768 seed and an X25519 secret, and converts keys and
 * ciphertexts to and from bytes. Key generation draws both secrets into one buffer, derives each
 * public half from its part, and joins the halves. The stored secret is that same buffer, so both
 * public halves can be derived again from it.
 */
#include "kelpforge_rdp_crypto/suites/kem_x25519_mlkem768.hpp"

#include <cstring>
#include <string>

#include "kelpforge_rdp_crypto/classical_keys.hpp"
#include "pq_crypto/ml_kem768.hpp"

namespace kelpforge_rdp_crypto::suites::kem_x25519_mlkem768 {

HybridKemSecretKey::HybridKemSecretKey(std::span<const std::uint8_t, kSecretKeySize> bytes) {
  std::memcpy(bytes_.data(), bytes.data(), kSecretKeySize);
}

std::expected<X25519MlKem768Kem::KeyPair, CryptoError> X25519MlKem768Kem::keypair() {
  // Binds the operating system's generator; the overload below does all the work and lets tests
  // supply predictable bytes.
  return keypair(os_random::fill);
}

std::expected<X25519MlKem768Kem::KeyPair, CryptoError> X25519MlKem768Kem::keypair(
    const os_random::RandomSource& random) {
  kf_core::util::SecretArray<kSecretKeySize> secret;
  // Both spans are views into secret, so each draw lands directly in its final place: the seed at
  // bytes 0 to 63, the X25519 secret at 64 to 95.
  const auto seed = secret.span().first<pq_crypto::ml_kem768::kSeedSize>();
  const auto x25519_secret = secret.span().last<32>();

  if (auto drawn = random(seed); !drawn) return std::unexpected(drawn.error());
  const auto encapsulation_key = pq_crypto::ml_kem768::encapsulation_key(seed);

  // The seed must be drawn before this, because a deterministic source gives different keys if the
  // order changes.
  if (auto drawn = random(x25519_secret); !drawn) return std::unexpected(drawn.error());
  const auto x25519_public = classical_keys::x25519_public_key(x25519_secret);
  if (!x25519_public) return std::unexpected(x25519_public.error());

  std::vector<std::uint8_t> public_key;
  public_key.reserve(kPublicKeySize);
  public_key.insert(public_key.end(), encapsulation_key.begin(), encapsulation_key.end());
  public_key.insert(public_key.end(), x25519_public->begin(), x25519_public->end());
  return KeyPair{std::move(public_key), HybridKemSecretKey(secret.span())};
}

traits::Bytes X25519MlKem768Kem::pk_to_bytes(std::span<const std::uint8_t> public_key) {
  return {public_key.begin(), public_key.end()};
}

X25519MlKem768Kem::SecretKeyBytes X25519MlKem768Kem::sk_to_bytes(const HybridKemSecretKey& secret_key) {
  SecretKeyBytes out;
  std::memcpy(out.data(), secret_key.bytes().data(), kSecretKeySize);
  return out;
}

std::expected<HybridKemSecretKey, CryptoError> X25519MlKem768Kem::sk_from_bytes(std::span<const std::uint8_t> bytes) {
  // The length is the sole check, and it must come before first, which requires at least that many
  // bytes.
  if (bytes.size() != kSecretKeySize)
    return std::unexpected<CryptoError>(CryptoError::InvalidKeyEncoding{"kem secret blob length mismatch: expected " +
                                                           std::to_string(kSecretKeySize) + ", got " +
                                                           std::to_string(bytes.size())});
  return HybridKemSecretKey(bytes.first<kSecretKeySize>());
}

traits::Bytes X25519MlKem768Kem::ct_to_bytes(std::span<const std::uint8_t> ciphertext) {
  return {ciphertext.begin(), ciphertext.end()};
}

}  // namespace kelpforge_rdp_crypto::suites::kem_x25519_mlkem768
