/*
 * Builds hybrid signing key pairs from an Ed25519 secret and an ML-DSA-65 seed, and converts keys
 * and signatures to and from bytes. Both secrets sit in one buffer, Ed25519 first, and the public
 * key joins the two derived halves in the same order. A failed draw or Ed25519 derivation returns
 * its error and no key.
 */
#include "kelpforge_rdp_crypto/suites/sig_ed25519_mldsa65.hpp"

#include <cstring>
#include <string>

#include "kelpforge_rdp_crypto/classical_keys.hpp"
#include "pq_crypto/ml_dsa65.hpp"

namespace kelpforge_rdp_crypto::suites::sig_ed25519_mldsa65 {

HybridSigSecretKey::HybridSigSecretKey(std::span<const std::uint8_t, kSecretKeySize> bytes) {
  std::memcpy(bytes_.data(), bytes.data(), kSecretKeySize);
}

std::expected<Ed25519MlDsa65Sig::KeyPair, CryptoError> Ed25519MlDsa65Sig::keypair() {
  return keypair(os_random::fill);
}

std::expected<Ed25519MlDsa65Sig::KeyPair, CryptoError> Ed25519MlDsa65Sig::keypair(
    const os_random::RandomSource& random) {
  kf_core::util::SecretArray<kSecretKeySize> secret;
  // The two views split the 64 bytes with no gap: the Ed25519 secret takes 0 to 31 and xi takes 32
  // to 63. Drawing into them fills the stored layout directly.
  const auto ed25519_secret = secret.span().first<32>();
  const auto xi = secret.span().last<pq_crypto::ml_dsa65::kSeedSize>();

  if (auto drawn = random(ed25519_secret); !drawn) return std::unexpected(drawn.error());
  const auto ed25519_public = classical_keys::ed25519_public_key(ed25519_secret);
  if (!ed25519_public) return std::unexpected(ed25519_public.error());

  // Here the classical secret is drawn first and the post-quantum seed second, the reverse of the
  // KEM suite; swapping them changes the keys a fixed source yields.
  if (auto drawn = random(xi); !drawn) return std::unexpected(drawn.error());
  const auto ml_dsa_public = pq_crypto::ml_dsa65::public_key(xi);

  std::vector<std::uint8_t> public_key;
  public_key.reserve(kPublicKeySize);
  public_key.insert(public_key.end(), ed25519_public->begin(), ed25519_public->end());
  public_key.insert(public_key.end(), ml_dsa_public.begin(), ml_dsa_public.end());
  return KeyPair{std::move(public_key), HybridSigSecretKey(secret.span())};
}

traits::Bytes Ed25519MlDsa65Sig::pk_to_bytes(std::span<const std::uint8_t> public_key) {
  return {public_key.begin(), public_key.end()};
}

Ed25519MlDsa65Sig::SecretKeyBytes Ed25519MlDsa65Sig::sk_to_bytes(const HybridSigSecretKey& secret_key) {
  SecretKeyBytes out;
  std::memcpy(out.data(), secret_key.bytes().data(), kSecretKeySize);
  return out;
}

std::expected<HybridSigSecretKey, CryptoError> Ed25519MlDsa65Sig::sk_from_bytes(std::span<const std::uint8_t> bytes) {
  // Any 64 bytes are accepted, even all zeros; 63 or 65 give an error that names both lengths.
  if (bytes.size() != kSecretKeySize)
    return std::unexpected<CryptoError>(CryptoError::InvalidKeyEncoding{"sig secret blob length mismatch: expected " +
                                                           std::to_string(kSecretKeySize) + ", got " +
                                                           std::to_string(bytes.size())});
  return HybridSigSecretKey(bytes.first<kSecretKeySize>());
}

traits::Bytes Ed25519MlDsa65Sig::sig_to_bytes(std::span<const std::uint8_t> signature) {
  return {signature.begin(), signature.end()};
}

}  // namespace kelpforge_rdp_crypto::suites::sig_ed25519_mldsa65
