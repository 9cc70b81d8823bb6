/*
 * Tells whether a text is free of ESC and of bytes from 0x80 on, 64 bytes at a time with AVX2
 * where the processor has it, else byte by byte. The processor is asked once, on the first call.
 */
#include "text/plain_ascii.hpp"

#include <immintrin.h>

#include <cstddef>

namespace kelpforge_pty_core::text {
namespace {

constexpr unsigned char kEscByte = 0x1B;

bool plain_bytes(const unsigned char* s, std::size_t n) {
  unsigned char seen = 0;
  bool esc = false;
  for (std::size_t i = 0; i < n; ++i) {
    seen |= s[i];
    esc |= s[i] == kEscByte;
  }
  return (seen & 0x80) == 0 && !esc;
}

// The attribute allows AVX2 instructions in this function alone, so it may be called only after
// the processor check.
__attribute__((target("avx2"))) bool plain_avx2(const unsigned char* s, std::size_t n) {
  const __m256i esc = _mm256_set1_epi8(static_cast<char>(kEscByte));
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
    // A byte from 0x80 on has its top bit set; an ESC compares equal to all ones.
    const __m256i marks = _mm256_or_si256(_mm256_or_si256(a, b),
                                          _mm256_or_si256(_mm256_cmpeq_epi8(a, esc), _mm256_cmpeq_epi8(b, esc)));
    if (_mm256_movemask_epi8(marks) != 0) return false;
  }
  // Fewer than 64 bytes are left: of 150, two rounds take 128 and 22 are read here.
  return plain_bytes(s + i, n - i);
}

}  // namespace

bool is_plain_ascii(std::string_view text) {
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  return avx2 ? plain_avx2(s, text.size()) : plain_bytes(s, text.size());
}

}  // namespace kelpforge_pty_core::text
