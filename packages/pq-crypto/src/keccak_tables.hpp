#pragma once
// The constants of Keccak-f[1600], computed from their definitions.

#include <array>
#include <cstdint>

namespace pq_crypto::keccak {

// Round constants from the degree-8 LFSR that defines them: bit 2^j - 1 of the constant
// of round r is rc(j + 7r).
[[nodiscard]] constexpr bool lfsr_bit(unsigned t) {
  t %= 255;
  unsigned r = 1;
  for (unsigned i = 0; i < t; ++i) {
    r <<= 1;
    if (r & 0x100) r ^= 0x171;  // feedback into bits 0, 4, 5 and 6, then truncate to 8 bits
  }
  return (r & 1) != 0;
}

constexpr std::array<std::uint64_t, 24> make_round_constants() {
  std::array<std::uint64_t, 24> rc{};
  for (unsigned round = 0; round < 24; ++round)
    for (unsigned j = 0; j <= 6; ++j)
      if (lfsr_bit(j + 7 * round)) rc[round] |= std::uint64_t{1} << ((1u << j) - 1);
  return rc;
}

struct RhoPi {
  std::array<unsigned, 25> rotation{};     // rho offset of lane x + 5y
  std::array<unsigned, 25> destination{};  // where pi moves lane x + 5y
};

constexpr RhoPi make_rho_pi() {
  RhoPi t{};
  unsigned x = 1, y = 0;
  for (unsigned step = 0; step < 24; ++step) {
    t.rotation[x + 5 * y] = ((step + 1) * (step + 2) / 2) % 64;
    unsigned nx = y, ny = (2 * x + 3 * y) % 5;
    x = nx;
    y = ny;
  }
  for (unsigned yy = 0; yy < 5; ++yy)
    for (unsigned xx = 0; xx < 5; ++xx) t.destination[xx + 5 * yy] = yy + 5 * ((2 * xx + 3 * yy) % 5);
  return t;
}

inline constexpr auto kRoundConstants = make_round_constants();
inline constexpr auto kRhoPi = make_rho_pi();
static_assert(kRoundConstants[0] == 0x0000000000000001ULL);
static_assert(kRoundConstants[23] == 0x8000000080008008ULL);

}  // namespace pq_crypto::keccak
