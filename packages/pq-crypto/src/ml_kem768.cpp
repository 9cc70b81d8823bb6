#include "pq_crypto/ml_kem768.hpp"

#include <cstring>

#include "ml_kem/poly.hpp"
#include "pq_crypto/keccak.hpp"

namespace pq_crypto::ml_kem768 {
namespace {

using ml_kem::Poly;
constexpr int kK = 3;
constexpr std::size_t kPolyBytes = 384;

// The secret intermediates of K-PKE.KeyGen; wiped when they go out of scope.
struct Secrets {
  std::array<std::uint8_t, 64> rho_sigma{};  // G(d || k): rho, then sigma
  std::array<Poly, kK> s_hat{};
  std::array<Poly, kK> e_hat{};
  ~Secrets() {
    secure_wipe(rho_sigma.data(), rho_sigma.size());
    secure_wipe(s_hat.data(), sizeof(s_hat));
    secure_wipe(e_hat.data(), sizeof(e_hat));
  }
};

// K-PKE.KeyGen(d): writes the encapsulation key and leaves s-hat (reduced to [0, q)) in
// the secrets for the caller that also wants the decapsulation key.
void pke_keygen(EncapsulationKey& ek, Secrets& sec, std::span<const std::uint8_t, 32> d) {
  std::uint8_t g_input[33];
  std::memcpy(g_input, d.data(), 32);
  g_input[32] = kK;
  sec.rho_sigma = keccak::sha3_512(g_input);
  secure_wipe(g_input, sizeof(g_input));
  const std::span<const std::uint8_t, 32> rho(sec.rho_sigma.data(), 32);
  const std::span<const std::uint8_t, 32> sigma(sec.rho_sigma.data() + 32, 32);

  std::uint8_t n = 0;
  for (auto& s : sec.s_hat) ml_kem::sample_noise(s, sigma, n++);
  for (auto& e : sec.e_hat) ml_kem::sample_noise(e, sigma, n++);
  for (auto& s : sec.s_hat) ml_kem::ntt(s);
  for (auto& e : sec.e_hat) ml_kem::ntt(e);

  std::array<Poly, kK> row;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; ++j)
      ml_kem::sample_ntt(row[j], rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i));
    Poly t_hat;
    ml_kem::multiply_accumulate(t_hat, row, sec.s_hat);
    ml_kem::add(t_hat, sec.e_hat[i]);
    ml_kem::normalize(t_hat);
    ml_kem::encode12(std::span<std::uint8_t, kPolyBytes>(ek.data() + i * kPolyBytes, kPolyBytes), t_hat);
  }
  std::memcpy(ek.data() + kK * kPolyBytes, rho.data(), 32);
  for (auto& s : sec.s_hat) ml_kem::normalize(s);
}

}  // namespace

KeyPair generate(std::span<const std::uint8_t, kSeedSize> seed) noexcept {
  KeyPair pair;
  Secrets sec;
  pke_keygen(pair.encapsulation_key, sec, seed.first<32>());

  std::uint8_t* dk = pair.decapsulation_key.data();
  for (int i = 0; i < kK; ++i)
    ml_kem::encode12(std::span<std::uint8_t, kPolyBytes>(dk + i * kPolyBytes, kPolyBytes), sec.s_hat[i]);
  dk += kK * kPolyBytes;
  std::memcpy(dk, pair.encapsulation_key.data(), kEncapsulationKeySize);
  dk += kEncapsulationKeySize;
  const auto h = keccak::sha3_256(pair.encapsulation_key);
  std::memcpy(dk, h.data(), h.size());
  dk += h.size();
  std::memcpy(dk, seed.data() + 32, 32);
  return pair;
}

EncapsulationKey encapsulation_key(std::span<const std::uint8_t, kSeedSize> seed) noexcept {
  EncapsulationKey ek;
  Secrets sec;
  pke_keygen(ek, sec, seed.first<32>());
  return ek;
}

}  // namespace pq_crypto::ml_kem768
