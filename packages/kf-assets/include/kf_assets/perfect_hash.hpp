#pragma once
// The keyed hash and the slot arithmetic of the asset table's hash-and-displace index.
// The build-time generator and the run-time lookup both use exactly these functions.

#include <cstdint>
#include <span>
#include <string_view>

#include "kf_assets/asset_table.hpp"

namespace kf_assets {

struct SipHash128 {
  std::uint64_t h1;  // first 64-bit word of the output (bytes 0..7, little-endian)
  std::uint64_t h2;  // second word (bytes 8..15)
};

// SipHash with c compression and d finalization rounds and the 128-bit output.
SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message,
                      int c_rounds, int d_rounds);
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> message,
                        int c_rounds, int d_rounds);

struct PathHash {
  std::uint32_t g;   // picks the displacement pair
  std::uint32_t f1;
  std::uint32_t f2;
};

// SipHash-1-3 (128-bit) of the path's bytes with the key words (0, key).
PathHash hash_path(std::string_view path, std::uint64_t key);

// (d2 + f1 * d1 + f2) modulo 2^32.
constexpr std::uint32_t displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1, std::uint32_t d2) {
  return d2 + f1 * d1 + f2;
}

// The slot of a hashed path; displacements and entry_count must not be empty / zero.
constexpr std::size_t slot_of(const PathHash& h, std::span<const Displacement> displacements,
                              std::size_t entry_count) {
  const auto& [d1, d2] = displacements[h.g % displacements.size()];
  return displace(h.f1, h.f2, d1, d2) % entry_count;
}

}  // namespace kf_assets
