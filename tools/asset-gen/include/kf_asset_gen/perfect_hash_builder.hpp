#pragma once
// Choosing the key and the displacement pairs of a hash-and-displace index so that every
// path lands in a slot of its own.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "kf_asset_gen/gen_error.hpp"
#include "kf_assets/asset_table.hpp"

namespace kf_asset_gen {

struct PerfectHashIndex {
  std::uint64_t key = 0;
  std::vector<kf_assets::Displacement> displacements;  // one per bucket of up to 5 paths
  std::vector<std::size_t> slots;  // slots[s] = position in the input of the path in slot s
};

// Deterministic: the same paths give the same index. Paths must be distinct. No paths give
// an index with no displacement pairs.
std::expected<PerfectHashIndex, GenError> build_perfect_hash(std::span<const std::string> paths);

}  // namespace kf_asset_gen
