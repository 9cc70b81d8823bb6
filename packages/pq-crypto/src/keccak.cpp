/*
 * Runs the Keccak permutation over a 25-lane state and drives it as a sponge. Absorbing XORs input
 * into the first rate_ bytes and permutes whenever they fill up; the first squeeze pads, permutes
 * and closes the absorbing phase. offset_ is shared by both phases, counting bytes absorbed and
 * later bytes already read from the current block. The one-shot hashes wrap a local sponge that
 * wipes its state on destruction.
 */
#include "pq_crypto/keccak.hpp"

#include <bit>
#include <cstring>

#include "keccak_tables.hpp"
#include "kf_core/util/wipe.hpp"

namespace pq_crypto::keccak {
namespace {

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

// Bytes sit little-endian within lanes on every host: byte 10 is bits 16 to 23 of lane 1.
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
      // Each output lane needs three lanes of the same row, so reading from b lets a be
      // overwritten in place.
      for (unsigned x = 0; x < 5; ++x) a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
    }
    // iota
    a[0] ^= kRoundConstants[round];
  }
}

Sponge::~Sponge() { kf_core::util::wipe(state_.data(), sizeof(state_)); }

void Sponge::absorb(std::span<const std::uint8_t> input) noexcept {
  if (squeezing_) return;
  const std::uint8_t* p = input.data();
  std::size_t left = input.size();
  while (left > 0) {
    // Whole lanes can be XORed only from a block boundary and with a rate divisible by 8. Other
    // input goes bytewise: at rate 136 and offset 130, 10 bytes split into 6, a permutation, then
    // 4 at offset 0.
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
  // absorb never leaves offset_ at rate_, so the suffix always fits. With offset_ at rate_ - 1
  // both XORs hit the same byte, and 0x1F becomes 0x9F.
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
    // Permuting is delayed until more output is wanted, so a request ending exactly on a block
    // boundary costs no extra permutation.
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
    // Marks the block as used up, so the next squeeze of either kind permutes first.
    offset_ = rate_;
    output += rate_;
  }
}

std::array<std::uint8_t, 32> sha3_256(std::span<const std::uint8_t> input) noexcept {
  // The rate is 200 state bytes minus twice the digest size: 200 - 64 = 136 here, and 200 - 128 =
  // 72 for SHA3-512.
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
