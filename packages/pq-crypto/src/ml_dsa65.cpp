#include "pq_crypto/ml_dsa65.hpp"

#include <cstring>

#include "ml_dsa/poly.hpp"
#include "pq_crypto/keccak.hpp"

namespace pq_crypto::ml_dsa65 {
namespace {

using ml_dsa::Poly;
constexpr int kK = 6;
constexpr int kL = 5;
constexpr std::size_t kT1Bytes = 320;
constexpr std::size_t kEtaBytes = 128;
constexpr std::size_t kT0Bytes = 416;

// Secret intermediates; wiped when they go out of scope.
struct Secrets {
  std::array<std::uint8_t, 128> expanded{};  // rho (32), rho' (64), K (32)
  std::array<Poly, kL> s1{};
  std::array<Poly, kL> s1_hat{};
  std::array<Poly, kK> s2{};
  std::array<Poly, kK> t0{};
  ~Secrets() {
    secure_wipe(expanded.data(), expanded.size());
    secure_wipe(s1.data(), sizeof(s1));
    secure_wipe(s1_hat.data(), sizeof(s1_hat));
    secure_wipe(s2.data(), sizeof(s2));
    secure_wipe(t0.data(), sizeof(t0));
  }
};

// ML-DSA.KeyGen_internal up to pkEncode: fills pk and leaves s1, s2 and t0 in the secrets.
void keygen_core(PublicKey& pk, Secrets& sec, std::span<const std::uint8_t, kSeedSize> xi) {
  std::uint8_t h_input[kSeedSize + 2];
  std::memcpy(h_input, xi.data(), kSeedSize);
  h_input[kSeedSize] = kK;
  h_input[kSeedSize + 1] = kL;
  keccak::shake256(h_input, sec.expanded);
  secure_wipe(h_input, sizeof(h_input));
  const std::span<const std::uint8_t, 32> rho(sec.expanded.data(), 32);
  const std::span<const std::uint8_t, 64> rho_prime(sec.expanded.data() + 32, 64);

  for (int r = 0; r < kL; ++r) ml_dsa::sample_bounded_eta4(sec.s1[r], rho_prime, static_cast<std::uint16_t>(r));
  for (int r = 0; r < kK; ++r)
    ml_dsa::sample_bounded_eta4(sec.s2[r], rho_prime, static_cast<std::uint16_t>(r + kL));
  sec.s1_hat = sec.s1;
  for (auto& p : sec.s1_hat) ml_dsa::ntt(p);

  std::memcpy(pk.data(), rho.data(), 32);
  std::array<Poly, kL> row;
  for (int r = 0; r < kK; ++r) {
    for (int s = 0; s < kL; ++s)
      ml_dsa::sample_uniform(row[s], rho, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(r));
    Poly t;
    ml_dsa::multiply_accumulate(t, row, sec.s1_hat);
    ml_dsa::inverse_ntt(t);
    ml_dsa::add(t, sec.s2[r]);
    ml_dsa::normalize(t);
    Poly t1;
    ml_dsa::power2round(t1, sec.t0[r], t);
    secure_wipe(t.c.data(), sizeof(t.c));
    ml_dsa::pack_t1(std::span<std::uint8_t, kT1Bytes>(pk.data() + 32 + r * kT1Bytes, kT1Bytes), t1);
  }
}

}  // namespace

KeyPair generate(std::span<const std::uint8_t, kSeedSize> xi) noexcept {
  KeyPair pair;
  Secrets sec;
  keygen_core(pair.public_key, sec, xi);

  std::uint8_t* sk = pair.secret_key.data();
  std::memcpy(sk, sec.expanded.data(), 32);              // rho
  std::memcpy(sk + 32, sec.expanded.data() + 96, 32);    // K
  keccak::shake256(pair.public_key, std::span<std::uint8_t>(sk + 64, 64));  // tr = H(pk, 64)
  sk += 128;
  for (const auto& p : sec.s1) {
    ml_dsa::pack_eta4(std::span<std::uint8_t, kEtaBytes>(sk, kEtaBytes), p);
    sk += kEtaBytes;
  }
  for (const auto& p : sec.s2) {
    ml_dsa::pack_eta4(std::span<std::uint8_t, kEtaBytes>(sk, kEtaBytes), p);
    sk += kEtaBytes;
  }
  for (const auto& p : sec.t0) {
    ml_dsa::pack_t0(std::span<std::uint8_t, kT0Bytes>(sk, kT0Bytes), p);
    sk += kT0Bytes;
  }
  return pair;
}

PublicKey public_key(std::span<const std::uint8_t, kSeedSize> xi) noexcept {
  PublicKey pk;
  Secrets sec;
  keygen_core(pk, sec, xi);
  return pk;
}

}  // namespace pq_crypto::ml_dsa65
