/*
 * Samples, transforms and packs the 256-coefficient polynomials modulo q that ML-DSA key
 * generation works on. The samplers expand a seed through SHAKE and reject out-of-range candidates
 * until each polynomial is full; the x4 forms do this for four polynomials at once with the same
 * seed layout. ntt, multiply_accumulate and inverse_ntt form products, with Montgomery factors
 * that cancel only when they run in that sequence. Reductions are delayed, so each step relies on
 * the coefficient bounds left by the one before. normalize must precede power2round, whose halves
 * the packers then encode.
 */
#include "ml_dsa/poly.hpp"

#include <cstring>

#include "keccak_x4.hpp"
#include "pq_crypto/keccak.hpp"
#include "kf_core/util/wipe.hpp"

namespace pq_crypto::ml_dsa {
namespace {

// Packs 256 values of `bits` bits each (already mapped to unsigned) little-endian into out.
template <int Bits>
void pack_bits(std::span<std::uint8_t> out, const std::array<std::uint32_t, kN>& values) {
  // At most 7 bits remain between values, so the accumulator never holds more than 7 + 13 bits
  // here. A value wider than Bits would corrupt its neighbour. All 256 values fill exactly 32 *
  // Bits bytes, leaving nothing to flush.
  std::uint64_t acc = 0;
  int acc_bits = 0;
  std::size_t pos = 0;
  for (int i = 0; i < kN; ++i) {
    acc |= static_cast<std::uint64_t>(values[i]) << acc_bits;
    acc_bits += Bits;
    while (acc_bits >= 8) {
      out[pos++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      acc_bits -= 8;
    }
  }
}

}  // namespace

namespace {

// RejNTTPoly's rejection over whole 3-byte candidates: appends to out.c from index n and
// returns the new count.
int take_uniform(Poly& out, int n, const std::uint8_t* buf, std::size_t len) {
  for (std::size_t pos = 0; n < kN && pos + 3 <= len; pos += 3) {
    // Masking the top bit leaves 23 bits. Bytes 00 E0 7F give q - 1 and are accepted; 01 E0 7F
    // give q and are rejected, since reducing them instead would bias the result.
    const std::uint32_t z = static_cast<std::uint32_t>(buf[pos]) | (static_cast<std::uint32_t>(buf[pos + 1]) << 8) |
                            (static_cast<std::uint32_t>(buf[pos + 2] & 0x7F) << 16);
    if (z < static_cast<std::uint32_t>(kQ)) out.c[n++] = static_cast<std::int32_t>(z);
  }
  return n;
}

// RejBoundedPoly's rejection for eta = 4 over whole bytes, two half-bytes each. The
// coefficients are secret: each half-byte is written unconditionally and the count
// advances only when it is below 9, so the timing depends on where rejected half-bytes
// were, never on the accepted values.
int take_eta4(Poly& out, int n, const std::uint8_t* buf, std::size_t len) {
  for (std::size_t pos = 0; n < kN && pos < len; ++pos) {
    const std::uint32_t z0 = buf[pos] & 0x0F;
    const std::uint32_t z1 = buf[pos] >> 4;
    // For byte 0x93 the low half 3 stores 1 and is counted; the high half 9 stores -5 but is not
    // counted, so the next candidate overwrites it.
    out.c[n] = 4 - static_cast<std::int32_t>(z0);
    n += static_cast<int>(z0 < 9);
    // The low half may have filled the last slot; writing the high half would then run past the
    // array.
    if (n < kN) {
      out.c[n] = 4 - static_cast<std::int32_t>(z1);
      n += static_cast<int>(z1 < 9);
    }
  }
  return n;
}

// Five blocks give 280 candidates, each accepted with probability q / 2^23.
constexpr std::size_t kUniformBlocks = 5;
// Two blocks give 544 half-bytes, each accepted with probability 9/16.
constexpr std::size_t kEtaBlocks = 2;

}  // namespace

void sample_uniform(Poly& out, std::span<const std::uint8_t, 32> rho, std::uint8_t s, std::uint8_t r) noexcept {
  keccak::Shake128 xof;
  std::uint8_t input[34];
  std::memcpy(input, rho.data(), 32);
  input[32] = s;
  input[33] = r;
  xof.absorb(input);

  constexpr std::size_t kRate = keccak::kShake128Rate;
  std::uint8_t buf[kUniformBlocks * kRate];
  xof.squeeze_blocks(buf, kUniformBlocks);
  int n = take_uniform(out, 0, buf, sizeof(buf));
  // A 168-byte block holds exactly 56 candidates, so no candidate straddles two calls and
  // refilling block by block loses nothing.
  while (n < kN) {
    xof.squeeze_blocks(buf, 1);
    n = take_uniform(out, n, buf, kRate);
  }
}

void sample_bounded_eta4(Poly& out, std::span<const std::uint8_t, 64> rho_prime, std::uint16_t r) noexcept {
  keccak::Shake256 xof;
  std::uint8_t input[66];
  std::memcpy(input, rho_prime.data(), 64);
  // The index follows the seed low byte first: r = 258 becomes 02 01.
  input[64] = static_cast<std::uint8_t>(r);
  input[65] = static_cast<std::uint8_t>(r >> 8);
  xof.absorb(input);
  // The copied seed is secret, and the sponge has already taken it in.
  kf_core::util::wipe(input, sizeof(input));

  constexpr std::size_t kRate = keccak::kShake256Rate;
  std::uint8_t buf[kEtaBlocks * kRate];
  xof.squeeze_blocks(buf, kEtaBlocks);
  int n = take_eta4(out, 0, buf, sizeof(buf));
  while (n < kN) {
    xof.squeeze_blocks(buf, 1);
    n = take_eta4(out, n, buf, kRate);
  }
  // These bytes determine the secret coefficients, so they are wiped as well.
  kf_core::util::wipe(buf, sizeof(buf));
}

void sample_uniform_x4(const std::array<Poly*, 4>& out, std::span<const std::uint8_t, 32> rho,
                       const std::array<std::uint8_t, 4>& s, const std::array<std::uint8_t, 4>& r) noexcept {
  std::array<std::array<std::uint8_t, 34>, 4> inputs;
  for (std::size_t k = 0; k < 4; ++k) {
    std::memcpy(inputs[k].data(), rho.data(), 32);
    inputs[k][32] = s[k];
    inputs[k][33] = r[k];
  }
  keccak::Shake4x xof(keccak::kShake128Rate);
  xof.absorb_once({inputs[0], inputs[1], inputs[2], inputs[3]});

  constexpr std::size_t kRate = keccak::kShake128Rate;
  alignas(32) std::uint8_t buf[4][kUniformBlocks * kRate];
  xof.squeeze_blocks({buf[0], buf[1], buf[2], buf[3]}, kUniformBlocks);
  std::array<int, 4> n{};
  for (std::size_t k = 0; k < 4; ++k) n[k] = take_uniform(*out[k], 0, buf[k], sizeof(buf[k]));
  // All four instances advance together until the slowest is full. A finished polynomial ignores
  // its extra block because take_uniform stops at once when n is kN.
  while (n[0] < kN || n[1] < kN || n[2] < kN || n[3] < kN) {
    xof.squeeze_blocks({buf[0], buf[1], buf[2], buf[3]}, 1);
    for (std::size_t k = 0; k < 4; ++k) n[k] = take_uniform(*out[k], n[k], buf[k], kRate);
  }
}

void sample_bounded_eta4_x4(const std::array<Poly*, 4>& out, std::span<const std::uint8_t, 64> rho_prime,
                            const std::array<std::uint16_t, 4>& r) noexcept {
  std::array<std::array<std::uint8_t, 66>, 4> inputs;
  for (std::size_t k = 0; k < 4; ++k) {
    std::memcpy(inputs[k].data(), rho_prime.data(), 64);
    inputs[k][64] = static_cast<std::uint8_t>(r[k]);
    inputs[k][65] = static_cast<std::uint8_t>(r[k] >> 8);
  }
  keccak::Shake4x xof(keccak::kShake256Rate);
  xof.absorb_once({inputs[0], inputs[1], inputs[2], inputs[3]});
  // Clears all four copies of the secret seed in one go; the array elements are contiguous.
  kf_core::util::wipe(inputs.data(), sizeof(inputs));

  constexpr std::size_t kRate = keccak::kShake256Rate;
  alignas(32) std::uint8_t buf[4][kEtaBlocks * kRate];
  xof.squeeze_blocks({buf[0], buf[1], buf[2], buf[3]}, kEtaBlocks);
  std::array<int, 4> n{};
  for (std::size_t k = 0; k < 4; ++k) n[k] = take_eta4(*out[k], 0, buf[k], sizeof(buf[k]));
  while (n[0] < kN || n[1] < kN || n[2] < kN || n[3] < kN) {
    xof.squeeze_blocks({buf[0], buf[1], buf[2], buf[3]}, 1);
    for (std::size_t k = 0; k < 4; ++k) n[k] = take_eta4(*out[k], n[k], buf[k], kRate);
  }
  kf_core::util::wipe(buf, sizeof(buf));
}

// Forward transform in place, with eight layers using kZetas[1] to kZetas[255] in order. The
// factors are in Montgomery form, so mont_mul leaves no stray R. Nothing is reduced: each layer
// adds less than q in magnitude, so inputs below q end below 9q, well within 32 bits.
void ntt(Poly& p) noexcept {
  int m = 0;
  for (int len = 128; len >= 1; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int32_t zeta = kZetas[++m];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = mont_mul(zeta, p.c[j + len]);
        p.c[j + len] = p.c[j] - t;
        p.c[j] = p.c[j] + t;
      }
    }
  }
}

// Undoes ntt by walking the factors backwards and negated. Sums can double in each of the eight
// layers, so inputs must stay below 2^23 in magnitude; the 6283008 limit from reduce32 satisfies
// this, as 256 * 6283008 is below 2^31.
void inverse_ntt(Poly& p) noexcept {
  int m = kN;
  for (int len = 1; len < kN; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int32_t zeta = -kZetas[--m];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = p.c[j];
        p.c[j] = t + p.c[j + len];
        p.c[j + len] = mont_mul(zeta, t - p.c[j + len]);
      }
    }
  }
  // Besides dividing by 256, this cancels the R^-1 that multiply_accumulate leaves in its
  // products. A polynomial that never went through such a product would come out scaled by R.
  for (auto& c : p.c) c = mont_mul(kInverseScale, c);
}

void multiply_accumulate(Poly& out, std::span<const Poly> a, std::span<const Poly> b) noexcept {
  for (int i = 0; i < kN; ++i) {
    std::int32_t sum = 0;
    // Each product is below q in magnitude, so up to 255 terms stay within the input limit of
    // reduce32. b must have at least as many polynomials as a.
    for (std::size_t v = 0; v < a.size(); ++v) sum += mont_mul(a[v].c[i], b[v].c[i]);
    out.c[i] = reduce32(sum);
  }
}

// No reduction happens here, so the caller must leave room for the sum in 32 bits.
void add(Poly& out, const Poly& a) noexcept {
  for (int i = 0; i < kN; ++i) out.c[i] += a.c[i];
}

void normalize(Poly& p) noexcept {
  // reduce32 can return negative values, which to_unsigned lifts into [0, q): -1 becomes 8380416.
  for (auto& c : p.c) c = to_unsigned(reduce32(c));
}

void power2round(Poly& t1, Poly& t0, const Poly& t) noexcept {
  for (int i = 0; i < kN; ++i) {
    // Adding 4095 before the shift puts the low part in [-4095, 4096]. For 4096 the split is 0 and
    // 4096; for 4097 it is 1 and -4095. The largest input, q - 1, gives 1023, which fits the 10
    // bits of pack_t1.
    const std::int32_t hi = (t.c[i] + (1 << 12) - 1) >> 13;
    t1.c[i] = hi;
    t0.c[i] = t.c[i] - (hi << 13);
  }
}

void pack_t1(std::span<std::uint8_t, 320> out, const Poly& t1) noexcept {
  std::array<std::uint32_t, kN> v;
  for (int i = 0; i < kN; ++i) v[i] = static_cast<std::uint32_t>(t1.c[i]);
  pack_bits<10>(out, v);
}

void pack_eta4(std::span<std::uint8_t, 128> out, const Poly& s) noexcept {
  std::array<std::uint32_t, kN> v;
  // Maps [-4, 4] to 0 to 8, which keeps values unsigned and within 4 bits.
  for (int i = 0; i < kN; ++i) v[i] = static_cast<std::uint32_t>(4 - s.c[i]);
  pack_bits<4>(out, v);
  kf_core::util::wipe(v.data(), sizeof(v));
}

void pack_t0(std::span<std::uint8_t, 416> out, const Poly& t0) noexcept {
  std::array<std::uint32_t, kN> v;
  // Maps [-4095, 4096] to 8191 down to 0, exactly the 13-bit range.
  for (int i = 0; i < kN; ++i) v[i] = static_cast<std::uint32_t>((1 << 12) - t0.c[i]);
  pack_bits<13>(out, v);
  kf_core::util::wipe(v.data(), sizeof(v));
}

}  // namespace pq_crypto::ml_dsa
