#pragma once
// Polynomials of R_q = Z_q[X]/(X^256 + 1) for ML-KEM, and the sampling, transform and
// encoding steps that key generation uses.

#include <array>
#include <cstdint>
#include <span>

#include "ml_kem/field.hpp"

namespace pq_crypto::ml_kem {

struct Poly {
  std::array<std::int16_t, kN> c;
};

// SampleNTT: a uniform polynomial in the NTT domain from SHAKE128(seed || j || i), by
// rejection sampling. The seed is public, so the rejection loop may branch on it.
void sample_ntt(Poly& out, std::span<const std::uint8_t, 32> rho, std::uint8_t j, std::uint8_t i) noexcept;

// SamplePolyCBD with eta = 2 from 128 bytes of PRF output.
void sample_cbd2(Poly& out, std::span<const std::uint8_t, 128> bytes) noexcept;

// PRF_2(sigma, n) = SHAKE256(sigma || n), 128 bytes, then SamplePolyCBD_2.
void sample_noise(Poly& out, std::span<const std::uint8_t, 32> sigma, std::uint8_t n) noexcept;

// The two samplers above for four polynomials at once, on four parallel Keccak instances
// (only where keccak::avx2_available()).
void sample_ntt_x4(const std::array<Poly*, 4>& out, std::span<const std::uint8_t, 32> rho,
                   const std::array<std::uint8_t, 4>& j, const std::array<std::uint8_t, 4>& i) noexcept;
void sample_noise_x4(const std::array<Poly*, 4>& out, std::span<const std::uint8_t, 32> sigma,
                     const std::array<std::uint8_t, 4>& n) noexcept;

// Forward NTT in place (standard order in, bit-reversed order out); coefficients are
// reduced to [-(q-1)/2, (q-1)/2] afterwards.
void ntt(Poly& p) noexcept;

// out = sum over k of a[k] * b[k] in the NTT domain, returned in normal (non-Montgomery)
// form in (-q, q).
void multiply_accumulate(Poly& out, std::span<const Poly> a, std::span<const Poly> b) noexcept;

void add(Poly& out, const Poly& a) noexcept;

// Every coefficient to [0, q).
void normalize(Poly& p) noexcept;

// ByteEncode12 of a polynomial with coefficients in [0, q): 384 bytes.
void encode12(std::span<std::uint8_t, 384> out, const Poly& p) noexcept;

}  // namespace pq_crypto::ml_kem
