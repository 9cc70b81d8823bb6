/*
 * Computes four SHAKE instances in parallel by keeping lane i of all four in one 256-bit vector.
 * absorb_once loads and pads the four inputs and permutes once, then squeeze_blocks hands out
 * blocks, permuting between them. The rounds match the scalar permutation and use the same tables.
 * Processors other than x86-64 get an empty permutation, so callers must consult avx2_available()
 * first.
 */
#include "keccak_x4.hpp"

#include <bit>
#include <cstring>
#include <utility>

#include "keccak_tables.hpp"
#include "kf_core/util/wipe.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#define KF_PQ_AVX2 __attribute__((target("avx2")))
#endif

namespace pq_crypto::keccak {

#if defined(__x86_64__)
namespace {

// AVX2 has no 64-bit rotate, so two shifts are combined. Lane 0 has rotation 0 and passes through
// unchanged.
template <unsigned N>
KF_PQ_AVX2 inline __m256i rotl(__m256i x) {
  if constexpr (N == 0) {
    return x;
  } else {
    return _mm256_or_si256(_mm256_slli_epi64(x, N), _mm256_srli_epi64(x, 64 - N));
  }
}

// Expanding over an index pack makes every rotation count a template argument, which rotl needs.
template <std::size_t... I>
KF_PQ_AVX2 inline void theta_rho_pi(__m256i* b, const __m256i* a, const __m256i* d, std::index_sequence<I...>) {
  ((b[kRhoPi.destination[I]] = rotl<kRhoPi.rotation[I]>(_mm256_xor_si256(a[I], d[I % 5]))), ...);
}

KF_PQ_AVX2 void permute4(std::uint64_t (*lanes)[4]) {
  __m256i a[25], b[25], c[5], d[5];
  // Aligned loads require 32-byte alignment. lanes_ is declared with it, and each row is 4 * 8 =
  // 32 bytes, so every row keeps it.
  for (int i = 0; i < 25; ++i) a[i] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes[i]));
  for (unsigned round = 0; round < 24; ++round) {
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x)
      c[x] = _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a[x], a[x + 5]), _mm256_xor_si256(a[x + 10], a[x + 15])),
                              a[x + 20]);
#pragma GCC unroll 5
    for (int x = 0; x < 5; ++x) d[x] = _mm256_xor_si256(c[(x + 4) % 5], rotl<1>(c[(x + 1) % 5]));
    theta_rho_pi(b, a, d, std::make_index_sequence<25>{});
#pragma GCC unroll 5
    // The andnot intrinsic inverts its first operand, giving the ~b & b term of chi.
    for (int y = 0; y < 25; y += 5)
#pragma GCC unroll 5
      for (int x = 0; x < 5; ++x)
        a[y + x] = _mm256_xor_si256(b[y + x], _mm256_andnot_si256(b[y + (x + 1) % 5], b[y + (x + 2) % 5]));
    a[0] = _mm256_xor_si256(a[0], _mm256_set1_epi64x(static_cast<long long>(kRoundConstants[round])));
  }
  for (int i = 0; i < 25; ++i) _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[i]), a[i]);
}

}  // namespace

// The processor is queried on the first call only; the static keeps the answer.
bool avx2_available() noexcept {
  static const bool available = __builtin_cpu_supports("avx2");
  return available;
}

#else

bool avx2_available() noexcept { return false; }

namespace {
void permute4(std::uint64_t (*)[4]) {}
}  // namespace

#endif

Shake4x::~Shake4x() { kf_core::util::wipe(lanes_, sizeof(lanes_)); }

void Shake4x::absorb_once(const std::array<std::span<const std::uint8_t>, 4>& inputs) noexcept {
  // Input length is not checked: it must stay below the rate, or the padding would land outside
  // the rate part. At length rate_ - 1 both padding values share one byte.
  for (std::size_t k = 0; k < 4; ++k) {
    const auto& in = inputs[k];
    for (std::size_t i = 0; i < in.size(); ++i) lanes_[i / 8][k] ^= std::uint64_t{in[i]} << (8 * (i % 8));
    const std::size_t end = in.size();
    lanes_[end / 8][k] ^= std::uint64_t{0x1F} << (8 * (end % 8));
    lanes_[(rate_ - 1) / 8][k] ^= std::uint64_t{0x80} << (8 * ((rate_ - 1) % 8));
  }
  permute4(lanes_);
  fresh_ = true;
}

void Shake4x::squeeze_blocks(const std::array<std::uint8_t*, 4>& outputs, std::size_t blocks) noexcept {
  for (std::size_t n = 0; n < blocks; ++n) {
    // absorb_once has already permuted, so the first block is read directly. Clearing fresh_
    // afterwards makes later blocks permute first, also across separate calls.
    if (!fresh_) permute4(lanes_);
    fresh_ = false;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint8_t* out = outputs[k] + n * rate_;
      for (std::size_t i = 0; i < rate_ / 8; ++i) {
        std::uint64_t v = lanes_[i][k];
        if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
        std::memcpy(out + 8 * i, &v, 8);
      }
    }
  }
}

}  // namespace pq_crypto::keccak
