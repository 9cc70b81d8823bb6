#include "pq_crypto/keccak.hpp"

#include <bit>
#include <cstring>

#include "pq_crypto/wipe.hpp"

namespace pq_crypto::keccak {
namespace {

// Round constants from the degree-8 LFSR that defines them: bit 2^j - 1 of the constant
// of round r is rc(j + 7r).
constexpr bool lfsr_bit(unsigned t) {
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

constexpr auto kRoundConstants = make_round_constants();
constexpr auto kRhoPi = make_rho_pi();
static_assert(kRoundConstants[0] == 0x0000000000000001ULL);
static_assert(kRoundConstants[23] == 0x8000000080008008ULL);

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  return v;
}

inline void store_le64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(p, &v, 8);
}

inline std::uint8_t lane_byte(const State& s, std::size_t i) {
  return static_cast<std::uint8_t>(s[i / 8] >> (8 * (i % 8)));
}

inline void xor_lane_byte(State& s, std::size_t i, std::uint8_t b) {
  s[i / 8] ^= std::uint64_t{b} << (8 * (i % 8));
}

}  // namespace

void permute(State& a) noexcept {
  std::uint64_t b[25];
  std::uint64_t c[5];
  std::uint64_t d[5];
  for (unsigned round = 0; round < 24; ++round) {
    // theta
#pragma GCC unroll 5
    for (unsigned x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
    for (unsigned x = 0; x < 5; ++x) d[x] = c[(x + 4) % 5] ^ std::rotl(c[(x + 1) % 5], 1);
    // theta applied, then rho and pi together
#pragma GCC unroll 25
    for (unsigned i = 0; i < 25; ++i)
      b[kRhoPi.destination[i]] = std::rotl(a[i] ^ d[i % 5], static_cast<int>(kRhoPi.rotation[i]));
    // chi
#pragma GCC unroll 5
    for (unsigned y = 0; y < 25; y += 5) {
#pragma GCC unroll 5
      for (unsigned x = 0; x < 5; ++x) a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
    }
    // iota
    a[0] ^= kRoundConstants[round];
  }
}

Sponge::~Sponge() { secure_wipe(state_.data(), sizeof(state_)); }

void Sponge::absorb(std::span<const std::uint8_t> input) noexcept {
  if (squeezing_) return;
  const std::uint8_t* p = input.data();
  std::size_t left = input.size();
  while (left > 0) {
    if (offset_ == 0 && left >= rate_) {
      for (std::size_t i = 0; i < rate_ / 8; ++i) state_[i] ^= load_le64(p + 8 * i);
      permute(state_);
      p += rate_;
      left -= rate_;
      continue;
    }
    std::size_t take = std::min(left, rate_ - offset_);
    for (std::size_t i = 0; i < take; ++i) xor_lane_byte(state_, offset_ + i, p[i]);
    offset_ += take;
    p += take;
    left -= take;
    if (offset_ == rate_) {
      permute(state_);
      offset_ = 0;
    }
  }
}

void Sponge::pad() noexcept {
  xor_lane_byte(state_, offset_, suffix_);
  xor_lane_byte(state_, rate_ - 1, 0x80);
  permute(state_);
  offset_ = 0;
  squeezing_ = true;
}

void Sponge::squeeze(std::span<std::uint8_t> output) noexcept {
  if (!squeezing_) pad();
  std::uint8_t* p = output.data();
  std::size_t left = output.size();
  while (left > 0) {
    if (offset_ == rate_) {
      permute(state_);
      offset_ = 0;
    }
    std::size_t take = std::min(left, rate_ - offset_);
    for (std::size_t i = 0; i < take; ++i) p[i] = lane_byte(state_, offset_ + i);
    offset_ += take;
    p += take;
    left -= take;
  }
}

void Sponge::squeeze_blocks(std::uint8_t* output, std::size_t blocks) noexcept {
  if (!squeezing_) pad();
  for (std::size_t n = 0; n < blocks; ++n) {
    if (offset_ == rate_) permute(state_);
    for (std::size_t i = 0; i < rate_ / 8; ++i) store_le64(output + 8 * i, state_[i]);
    offset_ = rate_;
    output += rate_;
  }
}

std::array<std::uint8_t, 32> sha3_256(std::span<const std::uint8_t> input) noexcept {
  Sponge sponge(136, 0x06);
  sponge.absorb(input);
  std::array<std::uint8_t, 32> out;
  sponge.squeeze(out);
  return out;
}

std::array<std::uint8_t, 64> sha3_512(std::span<const std::uint8_t> input) noexcept {
  Sponge sponge(72, 0x06);
  sponge.absorb(input);
  std::array<std::uint8_t, 64> out;
  sponge.squeeze(out);
  return out;
}

void shake256(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) noexcept {
  Shake256 sponge;
  sponge.absorb(input);
  sponge.squeeze(output);
}

}  // namespace pq_crypto::keccak
