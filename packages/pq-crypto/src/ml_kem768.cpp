/*
 * Deterministic ML-KEM-768 key generation from a seed whose first 32 bytes, d, drive everything in
 * pke_keygen. That function hashes d into rho and sigma, samples the secret and noise vectors from
 * sigma and the matrix from rho, and encodes the encapsulation key. The Secrets object carries
 * s-hat back to generate, which builds the decapsulation key from it, the encapsulation key, its
 * hash and the second seed half. As in the signature code, the backend changes only how the
 * sampling is batched.
 */
#include "pq_crypto/ml_kem768.hpp"

#include <cstring>

#include "ml_kem/poly.hpp"
#include "ml_kem768_backend.hpp"
#include "kf_core/util/wipe.hpp"
#include "pq_crypto/keccak.hpp"

namespace pq_crypto::ml_kem768 {
namespace {

using ml_kem::Poly;
constexpr int kK = 3;
constexpr std::size_t kPolyBytes = 384;

// The secret intermediates of K-PKE.KeyGen; wiped when they go out of scope.
struct Secrets {
  std::array<std::uint8_t, 64> rho_sigma{};  // G(d || k): rho, then sigma
  // Despite the names, s_hat and e_hat hold untransformed noise until pke_keygen runs ntt over
  // them in place.
  std::array<Poly, kK> s_hat{};
  std::array<Poly, kK> e_hat{};
  ~Secrets() {
    kf_core::util::wipe(rho_sigma.data(), rho_sigma.size());
    kf_core::util::wipe(s_hat.data(), sizeof(s_hat));
    kf_core::util::wipe(e_hat.data(), sizeof(e_hat));
  }
};

// Every polynomial the sampling produces, in one list: s (3), then e (3), each from
// PRF(sigma, N) with N its position; the matrix separately, row i, column j at 3i + j.
using Matrix = std::array<Poly, kK * kK>;

void sample_noise_all(Secrets& sec, std::span<const std::uint8_t, 32> sigma, Backend backend) {
  std::array<Poly*, 2 * kK> polys;
  for (int i = 0; i < kK; ++i) {
    polys[i] = &sec.s_hat[i];
    polys[kK + i] = &sec.e_hat[i];
  }
  // The six polynomials split into one batch of four (s and e[0]) and two single calls on AVX2, or
  // six single calls otherwise. N equals the list position in both cases, so the output does not
  // depend on the split.
  std::size_t n = 0;
  if (backend == Backend::Avx2) {
    for (; n + 4 <= polys.size(); n += 4)
      ml_kem::sample_noise_x4({polys[n], polys[n + 1], polys[n + 2], polys[n + 3]}, sigma,
                              {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n + 1),
                               static_cast<std::uint8_t>(n + 2), static_cast<std::uint8_t>(n + 3)});
  }
  for (; n < polys.size(); ++n) ml_kem::sample_noise(*polys[n], sigma, static_cast<std::uint8_t>(n));
}

// A-hat[i][j] = SampleNTT(rho || j || i).
void sample_matrix(Matrix& a, std::span<const std::uint8_t, 32> rho, Backend backend) {
  // Nine entries make two batches and one single call on AVX2. Entry 5 has j = 5 % 3 = 2 and i = 5
  // / 3 = 1, that is row 1, column 2.
  std::size_t n = 0;
  if (backend == Backend::Avx2) {
    for (; n + 4 <= a.size(); n += 4) {
      std::array<std::uint8_t, 4> j, i;
      for (std::size_t k = 0; k < 4; ++k) {
        j[k] = static_cast<std::uint8_t>((n + k) % kK);
        i[k] = static_cast<std::uint8_t>((n + k) / kK);
      }
      ml_kem::sample_ntt_x4({&a[n], &a[n + 1], &a[n + 2], &a[n + 3]}, rho, j, i);
    }
  }
  for (; n < a.size(); ++n)
    ml_kem::sample_ntt(a[n], rho, static_cast<std::uint8_t>(n % kK), static_cast<std::uint8_t>(n / kK));
}

// K-PKE.KeyGen(d): writes the encapsulation key and leaves s-hat (reduced to [0, q)) in
// the secrets for the caller that also wants the decapsulation key.
void pke_keygen(EncapsulationKey& ek, Secrets& sec, std::span<const std::uint8_t, 32> d, Backend backend) {
  std::uint8_t g_input[33];
  std::memcpy(g_input, d.data(), 32);
  // The rank 3 is appended to d as a single byte, which ties the expansion to this parameter set.
  g_input[32] = kK;
  sec.rho_sigma = keccak::sha3_512(g_input);
  kf_core::util::wipe(g_input, sizeof(g_input));
  const std::span<const std::uint8_t, 32> rho(sec.rho_sigma.data(), 32);
  const std::span<const std::uint8_t, 32> sigma(sec.rho_sigma.data() + 32, 32);

  sample_noise_all(sec, sigma, backend);
  for (auto& s : sec.s_hat) ml_kem::ntt(s);
  for (auto& e : sec.e_hat) ml_kem::ntt(e);

  Matrix a;
  sample_matrix(a, rho, backend);
  for (int i = 0; i < kK; ++i) {
    Poly t_hat;
    ml_kem::multiply_accumulate(t_hat, std::span<const Poly>(a.data() + i * kK, kK), sec.s_hat);
    // The sum stays in the NTT domain, since the key stores t-hat and no inverse transform is
    // needed. Its magnitude is below q + q/2, about 4993, which fits 16 bits.
    ml_kem::add(t_hat, sec.e_hat[i]);
    ml_kem::normalize(t_hat);
    ml_kem::encode12(std::span<std::uint8_t, kPolyBytes>(ek.data() + i * kPolyBytes, kPolyBytes), t_hat);
  }
  std::memcpy(ek.data() + kK * kPolyBytes, rho.data(), 32);
  // ntt leaves s-hat centred around zero, but encode12 needs [0, q): a coefficient of -1 would be
  // read as 0xFFFF and spill into its neighbour's bits.
  for (auto& s : sec.s_hat) ml_kem::normalize(s);
}

}  // namespace

KeyPair generate(std::span<const std::uint8_t, kSeedSize> seed) noexcept { return generate(seed, best_backend()); }

EncapsulationKey encapsulation_key(std::span<const std::uint8_t, kSeedSize> seed) noexcept {
  return encapsulation_key(seed, best_backend());
}

KeyPair generate(std::span<const std::uint8_t, kSeedSize> seed, Backend backend) noexcept {
  KeyPair pair;
  Secrets sec;
  pke_keygen(pair.encapsulation_key, sec, seed.first<32>(), backend);

  std::uint8_t* dk = pair.decapsulation_key.data();
  for (int i = 0; i < kK; ++i)
    ml_kem::encode12(std::span<std::uint8_t, kPolyBytes>(dk + i * kPolyBytes, kPolyBytes), sec.s_hat[i]);
  dk += kK * kPolyBytes;
  // The decapsulation key is s-hat (1152 bytes), the encapsulation key (1184), its SHA3-256 hash
  // (32) and the second seed half (32), 2400 bytes in all.
  std::memcpy(dk, pair.encapsulation_key.data(), kEncapsulationKeySize);
  dk += kEncapsulationKeySize;
  const auto h = keccak::sha3_256(pair.encapsulation_key);
  std::memcpy(dk, h.data(), h.size());
  dk += h.size();
  std::memcpy(dk, seed.data() + 32, 32);
  return pair;
}

EncapsulationKey encapsulation_key(std::span<const std::uint8_t, kSeedSize> seed, Backend backend) noexcept {
  EncapsulationKey ek;
  Secrets sec;
  // The second seed half is not passed on, so it has no influence on the encapsulation key.
  pke_keygen(ek, sec, seed.first<32>(), backend);
  return ek;
}

}  // namespace pq_crypto::ml_kem768
