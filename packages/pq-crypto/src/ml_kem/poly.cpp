#include "ml_kem/poly.hpp"

#include <cstring>

#include "keccak_x4.hpp"
#include "pq_crypto/keccak.hpp"
#include "kf_core/util/wipe.hpp"

namespace pq_crypto::ml_kem {

namespace {

// Candidates are written unconditionally and kept by advancing the count, which avoids a
// hard-to-predict branch; the two spare slots take the writes past the end.
using Candidates = std::array<std::int16_t, kN + 2>;

// SampleNTT's rejection over whole 3-byte groups (two 12-bit candidates each), from
// count n; returns the new count.
int take_ntt(Candidates& c, int n, const std::uint8_t* buf, std::size_t len) {
  for (std::size_t pos = 0; n < kN && pos + 3 <= len; pos += 3) {
    const auto d1 = static_cast<std::int16_t>(buf[pos] | ((buf[pos + 1] & 0x0F) << 8));
    const auto d2 = static_cast<std::int16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    c[n] = d1;
    n += static_cast<int>(d1 < kQ);
    c[n] = d2;
    n += static_cast<int>(d2 < kQ);
  }
  return n;
}

// Three blocks hold 504 bytes, 336 candidates: enough for 256 coefficients almost always.
constexpr std::size_t kNttBlocks = 3;

}  // namespace

void sample_ntt(Poly& out, std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i) noexcept {
  keccak::Shake128 xof;
  std::uint8_t input[34];
  std::memcpy(input, rho.data(), 32);
  input[32] = j;
  input[33] = i;
  xof.absorb(input);

  constexpr std::size_t kRate = keccak::kShake128Rate;
  std::uint8_t buf[kNttBlocks * kRate];
  xof.squeeze_blocks(buf, kNttBlocks);
  Candidates c;
  int n = take_ntt(c, 0, buf, sizeof(buf));
  while (n < kN) {
    xof.squeeze_blocks(buf, 1);
    n = take_ntt(c, n, buf, kRate);
  }
  std::memcpy(out.c.data(), c.data(), sizeof(out.c));
}

void sample_ntt_x4(const std::array<Poly*, 4>& out, std::span<const std::uint8_t, 32> rho,
                   const std::array<std::uint8_t, 4>& j, const std::array<std::uint8_t, 4>& i) noexcept {
  std::array<std::array<std::uint8_t, 34>, 4> inputs;
  for (std::size_t k = 0; k < 4; ++k) {
    std::memcpy(inputs[k].data(), rho.data(), 32);
    inputs[k][32] = j[k];
    inputs[k][33] = i[k];
  }
  keccak::Shake4x xof(keccak::kShake128Rate);
  xof.absorb_once({inputs[0], inputs[1], inputs[2], inputs[3]});

  constexpr std::size_t kRate = keccak::kShake128Rate;
  alignas(32) std::uint8_t buf[4][kNttBlocks * kRate];
  xof.squeeze_blocks({buf[0], buf[1], buf[2], buf[3]}, kNttBlocks);
  std::array<Candidates, 4> c;
  std::array<int, 4> n{};
  for (std::size_t k = 0; k < 4; ++k) n[k] = take_ntt(c[k], 0, buf[k], sizeof(buf[k]));
  while (n[0] < kN || n[1] < kN || n[2] < kN || n[3] < kN) {
    xof.squeeze_blocks({buf[0], buf[1], buf[2], buf[3]}, 1);
    for (std::size_t k = 0; k < 4; ++k) n[k] = take_ntt(c[k], n[k], buf[k], kRate);
  }
  for (std::size_t k = 0; k < 4; ++k) std::memcpy(out[k]->c.data(), c[k].data(), sizeof(out[k]->c));
}

void sample_cbd2(Poly& out, std::span<const std::uint8_t, 128> bytes) noexcept {
  for (int w = 0; w < kN / 8; ++w) {
    const std::uint8_t* b = bytes.data() + 4 * w;
    const std::uint32_t t = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                            (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    // Each 2-bit field of d holds the sum of two adjacent input bits.
    const std::uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
    for (int k = 0; k < 8; ++k) {
      const auto x = static_cast<std::int16_t>((d >> (4 * k)) & 3);
      const auto y = static_cast<std::int16_t>((d >> (4 * k + 2)) & 3);
      out.c[8 * w + k] = static_cast<std::int16_t>(x - y);
    }
  }
}

void sample_noise(Poly& out, std::span<const std::uint8_t, 32> sigma, std::uint8_t n) noexcept {
  std::uint8_t input[33];
  std::memcpy(input, sigma.data(), 32);
  input[32] = n;
  std::array<std::uint8_t, 128> prf;
  keccak::shake256(input, prf);
  sample_cbd2(out, prf);
  kf_core::util::wipe(input, sizeof(input));
  kf_core::util::wipe(prf.data(), prf.size());
}

void sample_noise_x4(const std::array<Poly*, 4>& out, std::span<const std::uint8_t, 32> sigma,
                     const std::array<std::uint8_t, 4>& n) noexcept {
  std::array<std::array<std::uint8_t, 33>, 4> inputs;
  for (std::size_t k = 0; k < 4; ++k) {
    std::memcpy(inputs[k].data(), sigma.data(), 32);
    inputs[k][32] = n[k];
  }
  keccak::Shake4x xof(keccak::kShake256Rate);
  xof.absorb_once({inputs[0], inputs[1], inputs[2], inputs[3]});
  kf_core::util::wipe(inputs.data(), sizeof(inputs));
  // One block of 136 bytes covers the 128 that SamplePolyCBD_2 reads.
  alignas(32) std::uint8_t prf[4][keccak::kShake256Rate];
  xof.squeeze_blocks({prf[0], prf[1], prf[2], prf[3]}, 1);
  for (std::size_t k = 0; k < 4; ++k) sample_cbd2(*out[k], std::span<const std::uint8_t, 128>(prf[k], 128));
  kf_core::util::wipe(prf, sizeof(prf));
}

namespace {

// a * zeta * R^-1 for a constant zeta, in the high-half form a vector unit computes:
// the low 16 bits of a * zeta and of t * q agree, so subtracting the high halves is exact.
inline std::int16_t mul_twiddle(std::int16_t a, std::int16_t zeta, std::int16_t zeta_qinv) {
  const auto t = static_cast<std::int16_t>(a * zeta_qinv);
  const auto hi = static_cast<std::int16_t>((static_cast<std::int32_t>(a) * zeta) >> 16);
  const auto th = static_cast<std::int16_t>((static_cast<std::int32_t>(t) * kQ) >> 16);
  return static_cast<std::int16_t>(hi - th);
}

// One layer of Cooley-Tukey butterflies with a fixed block length, so the inner loop has
// a constant trip count.
template <int Len>
inline void ntt_layer(Poly& p, int& k) {
  for (int start = 0; start < kN; start += 2 * Len) {
    const std::int16_t zeta = kZetas[k];
    const std::int16_t zeta_qinv = kZetasQInv[k];
    ++k;
    std::int16_t* lo = p.c.data() + start;
    std::int16_t* hi = lo + Len;
    for (int j = 0; j < Len; ++j) {
      const std::int16_t t = mul_twiddle(hi[j], zeta, zeta_qinv);
      hi[j] = static_cast<std::int16_t>(lo[j] - t);
      lo[j] = static_cast<std::int16_t>(lo[j] + t);
    }
  }
}

}  // namespace

void ntt(Poly& p) noexcept {
  int k = 1;
  ntt_layer<128>(p, k);
  ntt_layer<64>(p, k);
  ntt_layer<32>(p, k);
  ntt_layer<16>(p, k);
  ntt_layer<8>(p, k);
  ntt_layer<4>(p, k);
  ntt_layer<2>(p, k);
  for (auto& x : p.c) x = barrett_reduce(x);
}

void multiply_accumulate(Poly& out, std::span<const Poly> a, std::span<const Poly> b) noexcept {
  // The product of a0 + a1 X and b0 + b1 X modulo X^2 - gamma is
  // (a0 b0 + a1 (b1 gamma)) + (a0 b1 + a1 b0) X. With b1 gamma reduced first, every term is
  // below q^2, so the sums over up to three products stay below q * 2^15 and need a single
  // Montgomery reduction, which leaves a factor R^-1; multiplying by R^2 removes it.
  std::array<std::int32_t, kN> acc{};
  for (std::size_t v = 0; v < a.size(); ++v) {
    const Poly& x = a[v];
    const Poly& y = b[v];
    std::array<std::int16_t, kN / 2> b1_gamma;
    for (int i = 0; i < kN / 2; ++i) b1_gamma[i] = fqmul(y.c[2 * i + 1], kGammas[i]);
    for (int i = 0; i < kN / 2; ++i) {
      const std::int32_t a0 = x.c[2 * i], a1 = x.c[2 * i + 1];
      const std::int32_t b0 = y.c[2 * i], b1 = y.c[2 * i + 1];
      acc[2 * i] += a0 * b0 + a1 * b1_gamma[i];
      acc[2 * i + 1] += a0 * b1 + a1 * b0;
    }
  }
  for (int i = 0; i < kN; ++i) out.c[i] = fqmul(montgomery_reduce(acc[i]), kMontSquared);
}

void add(Poly& out, const Poly& a) noexcept {
  for (int i = 0; i < kN; ++i) out.c[i] = static_cast<std::int16_t>(out.c[i] + a.c[i]);
}

void normalize(Poly& p) noexcept {
  for (auto& c : p.c) c = to_unsigned(barrett_reduce(c));
}

void encode12(std::span<std::uint8_t, 384> out, const Poly& p) noexcept {
  for (int i = 0; i < kN / 2; ++i) {
    const auto c0 = static_cast<std::uint16_t>(p.c[2 * i]);
    const auto c1 = static_cast<std::uint16_t>(p.c[2 * i + 1]);
    out[3 * i] = static_cast<std::uint8_t>(c0);
    out[3 * i + 1] = static_cast<std::uint8_t>((c0 >> 8) | (c1 << 4));
    out[3 * i + 2] = static_cast<std::uint8_t>(c1 >> 4);
  }
}

}  // namespace pq_crypto::ml_kem
