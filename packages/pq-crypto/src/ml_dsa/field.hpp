#pragma once
// Arithmetic modulo q = 8380417 on 32-bit signed coefficients: Montgomery multiplication
// with R = 2^32, a cheap partial reduction, and the NTT twiddle factors; no
// data-dependent branches.

#include <array>
#include <cstdint>

namespace pq_crypto::ml_dsa {

inline constexpr int kN = 256;
inline constexpr std::int32_t kQ = 8380417;

constexpr std::int64_t pow_mod(std::int64_t base, std::uint64_t exp, std::int64_t mod) {
  std::int64_t r = 1;
  base %= mod;
  while (exp) {
    if (exp & 1) r = r * base % mod;
    base = base * base % mod;
    exp >>= 1;
  }
  return r;
}

constexpr std::int32_t make_qinv() {
  std::uint32_t x = 1;
  for (int i = 0; i < 5; ++i) x = x * (2u - static_cast<std::uint32_t>(kQ) * x);
  return static_cast<std::int32_t>(x);
}
inline constexpr std::int32_t kQInv = make_qinv();
static_assert(static_cast<std::uint32_t>(kQ) * static_cast<std::uint32_t>(kQInv) == 1u);

// a * R^-1 mod q, in (-q, q), for |a| < q * 2^31.
constexpr std::int32_t montgomery_reduce(std::int64_t a) {
  const auto t = static_cast<std::int32_t>(static_cast<std::int32_t>(a) * static_cast<std::int64_t>(kQInv));
  return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * kQ) >> 32);
}

constexpr std::int32_t mont_mul(std::int32_t a, std::int32_t b) {
  return montgomery_reduce(static_cast<std::int64_t>(a) * b);
}

// A representative of a mod q in [-6283008, 6283008], for a <= 2^31 - 2^22 - 1.
constexpr std::int32_t reduce32(std::int32_t a) {
  const std::int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}

// From (-q, q) to [0, q).
constexpr std::int32_t to_unsigned(std::int32_t a) { return a + ((a >> 31) & kQ); }

constexpr unsigned bit_reverse8(unsigned i) {
  unsigned r = 0;
  for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
  return r;
}

constexpr std::int32_t to_montgomery_centred(std::int64_t x) {
  std::int64_t m = (x % kQ) * ((std::int64_t{1} << 32) % kQ) % kQ;
  if (m > kQ / 2) m -= kQ;
  return static_cast<std::int32_t>(m);
}

// zeta^BitRev8(m) with zeta = 1753, the primitive 512th root of unity.
constexpr std::array<std::int32_t, 256> make_zetas() {
  std::array<std::int32_t, 256> z{};
  for (unsigned m = 0; m < 256; ++m) z[m] = to_montgomery_centred(pow_mod(1753, bit_reverse8(m), kQ));
  return z;
}

inline constexpr auto kZetas = make_zetas();

// R^2 / 256 mod q: the last step of the inverse transform divides by 256 and leaves the
// Montgomery domain of the pointwise products.
inline constexpr std::int32_t kInverseScale = static_cast<std::int32_t>(
    pow_mod(2, 64, kQ) * pow_mod(256, kQ - 2, kQ) % kQ);

}  // namespace pq_crypto::ml_dsa
