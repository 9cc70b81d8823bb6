#pragma once
// Arithmetic modulo q = 3329 on 16-bit signed coefficients: Montgomery multiplication with
// R = 2^16, Barrett reduction, and the NTT twiddle factors, all free of data-dependent
// branches.

#include <array>
#include <cstdint>

namespace pq_crypto::ml_kem {

inline constexpr int kN = 256;
inline constexpr std::int16_t kQ = 3329;

constexpr std::int64_t pow_mod(std::int64_t base, unsigned exp, std::int64_t mod) {
  std::int64_t r = 1;
  base %= mod;
  while (exp) {
    if (exp & 1) r = r * base % mod;
    base = base * base % mod;
    exp >>= 1;
  }
  return r;
}

// q^-1 mod 2^16 as a signed 16-bit value (Newton iteration on the 2-adic inverse).
constexpr std::int16_t make_qinv() {
  std::uint32_t x = 1;
  for (int i = 0; i < 5; ++i) x = x * (2 - kQ * x);
  return static_cast<std::int16_t>(x & 0xFFFF);
}
inline constexpr std::int16_t kQInv = make_qinv();
static_assert(static_cast<std::int16_t>(kQ * kQInv) == 1);

// 2^32 mod q: multiplying by it in Montgomery form multiplies by R.
inline constexpr std::int16_t kMontSquared = static_cast<std::int16_t>((std::int64_t{1} << 32) % kQ);

// a * R^-1 mod q, in (-q, q), for |a| < q * 2^15.
constexpr std::int16_t montgomery_reduce(std::int32_t a) {
  auto t = static_cast<std::int16_t>(static_cast<std::int16_t>(a) * kQInv);
  return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * kQ) >> 16);
}

constexpr std::int16_t fqmul(std::int16_t a, std::int16_t b) {
  return montgomery_reduce(static_cast<std::int32_t>(a) * b);
}

// The representative of a mod q in [-(q-1)/2, (q-1)/2].
constexpr std::int16_t barrett_reduce(std::int16_t a) {
  constexpr std::int32_t v = ((1 << 26) + kQ / 2) / kQ;
  std::int32_t t = (v * a + (1 << 25)) >> 26;
  return static_cast<std::int16_t>(a - t * kQ);
}

// From (-q, q) to [0, q).
constexpr std::int16_t to_unsigned(std::int16_t a) {
  return static_cast<std::int16_t>(a + ((a >> 15) & kQ));
}

constexpr unsigned bit_reverse7(unsigned i) {
  unsigned r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

// x in Montgomery form, centred: x * 2^16 mod q in [-(q-1)/2, (q-1)/2].
constexpr std::int16_t to_montgomery_centred(std::int64_t x) {
  std::int64_t m = (x % kQ) * 65536 % kQ;
  if (m > kQ / 2) m -= kQ;
  return static_cast<std::int16_t>(m);
}

// zeta^BitRev7(i) with zeta = 17, the primitive 256th root of unity.
constexpr std::array<std::int16_t, 128> make_zetas() {
  std::array<std::int16_t, 128> z{};
  for (unsigned i = 0; i < 128; ++i) z[i] = to_montgomery_centred(pow_mod(17, bit_reverse7(i), kQ));
  return z;
}

// zeta^(2 BitRev7(i) + 1): the constants of the 128 degree-2 factors X^2 - gamma.
constexpr std::array<std::int16_t, 128> make_gammas() {
  std::array<std::int16_t, 128> g{};
  for (unsigned i = 0; i < 128; ++i) g[i] = to_montgomery_centred(pow_mod(17, 2 * bit_reverse7(i) + 1, kQ));
  return g;
}

inline constexpr auto kZetas = make_zetas();

// zeta * q^-1 mod 2^16 for each twiddle, the second operand of the high-half product.
constexpr std::array<std::int16_t, 128> make_zetas_qinv() {
  std::array<std::int16_t, 128> z{};
  for (unsigned i = 0; i < 128; ++i) z[i] = static_cast<std::int16_t>(kZetas[i] * kQInv);
  return z;
}
inline constexpr auto kZetasQInv = make_zetas_qinv();
inline constexpr auto kGammas = make_gammas();

}  // namespace pq_crypto::ml_kem
