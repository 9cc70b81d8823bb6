#include "ml_kem/poly.hpp"

#include <cstring>

#include "pq_crypto/keccak.hpp"
#include "pq_crypto/wipe.hpp"

namespace pq_crypto::ml_kem {

void sample_ntt(Poly& out, std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i) noexcept {
  keccak::Shake128 xof;
  std::uint8_t input[34];
  std::memcpy(input, rho.data(), 32);
  input[32] = j;
  input[33] = i;
  xof.absorb(input);

  // Three blocks hold 504 bytes, 336 candidates: enough for 256 coefficients almost always.
  constexpr std::size_t kRate = keccak::kShake128Rate;
  std::uint8_t buf[3 * kRate];
  xof.squeeze_blocks(buf, 3);
  std::size_t len = sizeof(buf);
  std::size_t pos = 0;
  int n = 0;
  while (n < kN) {
    if (pos + 3 > len) {
      xof.squeeze_blocks(buf, 1);
      len = kRate;
      pos = 0;
    }
    const std::uint16_t d1 = static_cast<std::uint16_t>(buf[pos] | ((buf[pos + 1] & 0x0F) << 8));
    const std::uint16_t d2 = static_cast<std::uint16_t>((buf[pos + 1] >> 4) | (buf[pos + 2] << 4));
    pos += 3;
    if (d1 < kQ) out.c[n++] = static_cast<std::int16_t>(d1);
    if (d2 < kQ && n < kN) out.c[n++] = static_cast<std::int16_t>(d2);
  }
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
  secure_wipe(input, sizeof(input));
  secure_wipe(prf.data(), prf.size());
}

void ntt(Poly& p) noexcept {
  int k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas[k++];
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = fqmul(zeta, p.c[j + len]);
        p.c[j + len] = static_cast<std::int16_t>(p.c[j] - t);
        p.c[j] = static_cast<std::int16_t>(p.c[j] + t);
      }
    }
  }
  for (auto& x : p.c) x = barrett_reduce(x);
}

void multiply_accumulate(Poly& out, std::span<const Poly> a, std::span<const Poly> b) noexcept {
  // Each product of two degree-1 residues modulo X^2 - gamma comes out scaled by R^-1; the
  // sum of up to three of them stays inside 16 bits, and a final multiplication by R^2
  // (Montgomery) removes the scale.
  out.c.fill(0);
  for (std::size_t v = 0; v < a.size(); ++v) {
    const Poly& x = a[v];
    const Poly& y = b[v];
    for (int i = 0; i < kN / 2; ++i) {
      const std::int16_t gamma = kGammas[i];
      const std::int16_t a0 = x.c[2 * i], a1 = x.c[2 * i + 1];
      const std::int16_t b0 = y.c[2 * i], b1 = y.c[2 * i + 1];
      const std::int16_t c0 = static_cast<std::int16_t>(fqmul(fqmul(a1, b1), gamma) + fqmul(a0, b0));
      const std::int16_t c1 = static_cast<std::int16_t>(fqmul(a0, b1) + fqmul(a1, b0));
      out.c[2 * i] = static_cast<std::int16_t>(out.c[2 * i] + c0);
      out.c[2 * i + 1] = static_cast<std::int16_t>(out.c[2 * i + 1] + c1);
    }
  }
  for (auto& c : out.c) c = fqmul(c, kMontSquared);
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
