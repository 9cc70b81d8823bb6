/*
 * Deterministic ML-DSA-65 key generation: the same seed and layout give the same keys on either
 * backend. Both public entry points run keygen_core, which expands the seed, samples the secret
 * vectors and the matrix, and writes the public key row by row. Its secret intermediates stay in a
 * Secrets object owned by the caller, from which generate then packs the secret key, while
 * public_key lets them be wiped unread. The backend only decides how many polynomials are sampled
 * per call.
 */
#include "pq_crypto/ml_dsa65.hpp"

#include <cstring>

#include "ml_dsa/poly.hpp"
#include "ml_dsa65_backend.hpp"
#include "kf_core/util/wipe.hpp"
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
  // The arrays hold their elements inline, so data() with sizeof covers every coefficient, on each
  // path out of the owning function.
  ~Secrets() {
    kf_core::util::wipe(expanded.data(), expanded.size());
    kf_core::util::wipe(s1.data(), sizeof(s1));
    kf_core::util::wipe(s1_hat.data(), sizeof(s1_hat));
    kf_core::util::wipe(s2.data(), sizeof(s2));
    kf_core::util::wipe(t0.data(), sizeof(t0));
  }
};

using Matrix = std::array<Poly, kK * kL>;  // row r, column s at r * kL + s

// ExpandA: A-hat[r][s] = RejNTTPoly(rho || s || r).
void expand_a(Matrix& a, std::span<const std::uint8_t, 32> rho, Backend backend) {
  // i is shared by both loops, so the scalar one finishes what the batches leave: of 30 entries,
  // AVX2 takes 28 and entries 28 and 29 follow singly. On the portable backend it starts at 0.
  // Entry 7, for example, has s = 7 % 5 = 2 and r = 7 / 5 = 1.
  std::size_t i = 0;
  if (backend == Backend::Avx2) {
    for (; i + 4 <= a.size(); i += 4) {
      std::array<std::uint8_t, 4> s, r;
      for (std::size_t k = 0; k < 4; ++k) {
        s[k] = static_cast<std::uint8_t>((i + k) % kL);
        r[k] = static_cast<std::uint8_t>((i + k) / kL);
      }
      ml_dsa::sample_uniform_x4({&a[i], &a[i + 1], &a[i + 2], &a[i + 3]}, rho, s, r);
    }
  }
  for (; i < a.size(); ++i)
    ml_dsa::sample_uniform(a[i], rho, static_cast<std::uint8_t>(i % kL), static_cast<std::uint8_t>(i / kL));
}

// ExpandS: s1[r] from rho' || r, s2[r] from rho' || (r + l), r as two bytes.
void expand_s(Secrets& sec, std::span<const std::uint8_t, 64> rho_prime, Backend backend) {
  // One list makes the position the nonce: s1 takes 0 to 4 and s2 takes 5 to 10. Batches may
  // therefore straddle the two vectors, as 4 to 7 does, without changing any value.
  std::array<Poly*, kK + kL> polys;
  for (int r = 0; r < kL; ++r) polys[r] = &sec.s1[r];
  for (int r = 0; r < kK; ++r) polys[kL + r] = &sec.s2[r];
  std::size_t i = 0;
  if (backend == Backend::Avx2) {
    for (; i + 4 <= polys.size(); i += 4)
      ml_dsa::sample_bounded_eta4_x4({polys[i], polys[i + 1], polys[i + 2], polys[i + 3]}, rho_prime,
                                     {static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i + 1),
                                      static_cast<std::uint16_t>(i + 2), static_cast<std::uint16_t>(i + 3)});
  }
  for (; i < polys.size(); ++i) ml_dsa::sample_bounded_eta4(*polys[i], rho_prime, static_cast<std::uint16_t>(i));
}

// ML-DSA.KeyGen_internal up to pkEncode: fills pk and leaves s1, s2 and t0 in the secrets.
void keygen_core(PublicKey& pk, Secrets& sec, std::span<const std::uint8_t, kSeedSize> xi, Backend backend) {
  std::uint8_t h_input[kSeedSize + 2];
  std::memcpy(h_input, xi.data(), kSeedSize);
  // The dimensions are hashed after the seed, so another parameter set would expand the same seed
  // differently.
  h_input[kSeedSize] = kK;
  h_input[kSeedSize + 1] = kL;
  keccak::shake256(h_input, sec.expanded);
  kf_core::util::wipe(h_input, sizeof(h_input));
  const std::span<const std::uint8_t, 32> rho(sec.expanded.data(), 32);
  const std::span<const std::uint8_t, 64> rho_prime(sec.expanded.data() + 32, 64);

  expand_s(sec, rho_prime, backend);
  // ntt works in place, and generate still has to pack s1 in its untransformed form, hence the
  // copy.
  sec.s1_hat = sec.s1;
  for (auto& p : sec.s1_hat) ml_dsa::ntt(p);

  Matrix a;
  expand_a(a, rho, backend);

  std::memcpy(pk.data(), rho.data(), 32);
  for (int r = 0; r < kK; ++r) {
    Poly t;
    ml_dsa::multiply_accumulate(t, std::span<const Poly>(a.data() + r * kL, kL), sec.s1_hat);
    ml_dsa::inverse_ntt(t);
    // After inverse_ntt the coefficients lie in (-q, q); adding s2, at most 4 in magnitude, keeps
    // them within the (-2q, 2q) that normalize accepts. power2round in turn needs [0, q).
    ml_dsa::add(t, sec.s2[r]);
    ml_dsa::normalize(t);
    Poly t1;
    ml_dsa::power2round(t1, sec.t0[r], t);
    // t contains the low part t0, which belongs to the secret key; only t1 is published.
    kf_core::util::wipe(t.c.data(), sizeof(t.c));
    ml_dsa::pack_t1(std::span<std::uint8_t, kT1Bytes>(pk.data() + 32 + r * kT1Bytes, kT1Bytes), t1);
  }
}

}  // namespace

KeyPair generate(std::span<const std::uint8_t, kSeedSize> xi) noexcept { return generate(xi, best_backend()); }

PublicKey public_key(std::span<const std::uint8_t, kSeedSize> xi) noexcept { return public_key(xi, best_backend()); }

KeyPair generate(std::span<const std::uint8_t, kSeedSize> xi, Backend backend) noexcept {
  KeyPair pair;
  Secrets sec;
  keygen_core(pair.public_key, sec, xi, backend);

  std::uint8_t* sk = pair.secret_key.data();
  std::memcpy(sk, sec.expanded.data(), 32);              // rho
  std::memcpy(sk + 32, sec.expanded.data() + 96, 32);    // K
  // tr hashes the finished public key, so keygen_core must have run first.
  keccak::shake256(pair.public_key, std::span<std::uint8_t>(sk + 64, 64));  // tr = H(pk, 64)
  // The header is 32 + 32 + 64 bytes. With s1 (640), s2 (768) and t0 (2496) after it, the key
  // comes to 4032 bytes.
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

PublicKey public_key(std::span<const std::uint8_t, kSeedSize> xi, Backend backend) noexcept {
  PublicKey pk;
  Secrets sec;
  keygen_core(pk, sec, xi, backend);
  return pk;
}

}  // namespace pq_crypto::ml_dsa65
