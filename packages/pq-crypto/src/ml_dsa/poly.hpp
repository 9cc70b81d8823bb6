#pragma once
// Polynomials of R_q = Z_q[X]/(X^256 + 1) for ML-DSA, and the sampling, transform,
// rounding and packing steps that key generation uses.

#include <array>
#include <cstdint>
#include <span>

#include "ml_dsa/field.hpp"

namespace pq_crypto::ml_dsa {

struct Poly {
  std::array<std::int32_t, kN> c;
};

// RejNTTPoly(rho || s || r): a uniform polynomial in the NTT domain, coefficients in [0, q).
void sample_uniform(Poly& out, std::span<const std::uint8_t, 32> rho, std::uint8_t s, std::uint8_t r) noexcept;

// RejBoundedPoly(rho' || r as 2 bytes) with eta = 4: coefficients in [-4, 4].
void sample_bounded_eta4(Poly& out, std::span<const std::uint8_t, 64> rho_prime, std::uint16_t r) noexcept;

// The same two samplers for four polynomials at once, on four parallel Keccak instances
// (only where keccak::avx2_available()).
void sample_uniform_x4(const std::array<Poly*, 4>& out, std::span<const std::uint8_t, 32> rho,
                       const std::array<std::uint8_t, 4>& s, const std::array<std::uint8_t, 4>& r) noexcept;
void sample_bounded_eta4_x4(const std::array<Poly*, 4>& out, std::span<const std::uint8_t, 64> rho_prime,
                            const std::array<std::uint16_t, 4>& r) noexcept;

// Forward NTT in place; for inputs of magnitude below 2^22 the output stays below 2^22 + 8q.
void ntt(Poly& p) noexcept;

// Inverse NTT of a polynomial in Montgomery form (as multiply_accumulate leaves it); the
// output is in normal form in (-q, q). Inputs must be below 2^23 in magnitude.
void inverse_ntt(Poly& p) noexcept;

// out = sum of a[k] * b[k] pointwise, scaled by R^-1, reduced below 2^23 in magnitude.
void multiply_accumulate(Poly& out, std::span<const Poly> a, std::span<const Poly> b) noexcept;

void add(Poly& out, const Poly& a) noexcept;

// Every coefficient of a polynomial with coefficients in (-2q, 2q) to [0, q).
void normalize(Poly& p) noexcept;

// Power2Round with d = 13: t = t1 * 2^13 + t0 with t0 in (-2^12, 2^12]; t in [0, q).
void power2round(Poly& t1, Poly& t0, const Poly& t) noexcept;

// SimpleBitPack(t1, 2^10 - 1): 320 bytes.
void pack_t1(std::span<std::uint8_t, 320> out, const Poly& t1) noexcept;
// BitPack(s, 4, 4): 128 bytes.
void pack_eta4(std::span<std::uint8_t, 128> out, const Poly& s) noexcept;
// BitPack(t0, 2^12 - 1, 2^12): 416 bytes.
void pack_t0(std::span<std::uint8_t, 416> out, const Poly& t0) noexcept;

}  // namespace pq_crypto::ml_dsa
