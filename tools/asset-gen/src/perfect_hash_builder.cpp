/*
 * Finds a key and a displacement pair per bucket so that each path hashes to a slot of its own,
 * with as many slots as paths. build_perfect_hash rejects input that cannot work and then feeds
 * try_key one candidate key after another until one succeeds. Keys, bucket order and pairs are
 * tried in a fixed order, so equal input gives an equal index.
 */
#include "kf_asset_gen/perfect_hash_builder.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>

#include "kf_assets/perfect_hash.hpp"

namespace kf_asset_gen {
namespace {

// An average, not a limit. Six paths give (6 + 4) / 5 = 2 buckets, and one of them may hold more
// than five.
constexpr std::size_t kPathsPerBucket = 5;
constexpr int kKeyAttempts = 1000;

// splitmix64: the sequence of candidate keys, the same on every build.
struct KeySequence {
  std::uint64_t state = 0x4b656c70666f7267ULL;
  std::uint64_t next() {
    // Unsigned arithmetic wraps modulo 2^64, which the mixing depends on.
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
};

// Gives up on the key as soon as one bucket has no fitting pair; the caller then tries the next
// key.
std::optional<PerfectHashIndex> try_key(std::span<const std::string> paths, std::uint64_t key) {
  const std::size_t n = paths.size();
  const std::size_t bucket_count = (n + kPathsPerBucket - 1) / kPathsPerBucket;

  std::vector<kf_assets::PathHash> hashes;
  hashes.reserve(n);
  for (const std::string& path : paths) hashes.push_back(kf_assets::hash_path(path, key));

  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % bucket_count].push_back(i);
  std::vector<std::size_t> order(bucket_count);
  for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
  // Large buckets are the hardest to place, so they go while most slots are free. The stable sort
  // keeps equal sizes in index order and the result repeatable.
  std::ranges::stable_sort(order, std::greater<>{}, [&](std::size_t b) { return buckets[b].size(); });

  constexpr std::size_t kFree = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> slots(n, kFree);
  std::vector<std::uint64_t> tried_in(n, 0);  // the attempt that last claimed a slot
  std::uint64_t attempt = 0;
  std::vector<kf_assets::Displacement> displacements(bucket_count, {0, 0});
  std::vector<std::size_t> claimed;

  // Largest buckets first: each gets the first (d1, d2) that puts all of its paths into free,
  // distinct slots.
  for (std::size_t b : order) {
    const std::vector<std::size_t>& members = buckets[b];
    if (members.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
        // Counts from 1, so the initial 0 in tried_in matches no attempt. A new number makes old
        // marks stale without clearing the array.
        ++attempt;
        claimed.clear();
        bool fits = true;
        for (std::size_t i : members) {
          const std::size_t slot = kf_assets::displace(hashes[i].f1, hashes[i].f2, d1, d2) % n;
          // The slot is taken by an earlier bucket, or by another path of this bucket under the
          // same pair.
          if (slots[slot] != kFree || tried_in[slot] == attempt) {
            fits = false;
            break;
          }
          tried_in[slot] = attempt;
          claimed.push_back(slot);
        }
        if (!fits) continue;
        // slots is written only once the whole bucket fits, so a failed pair needs no undoing.
        // claimed[k] belongs to members[k] because both run in the same order.
        for (std::size_t k = 0; k < members.size(); ++k) slots[claimed[k]] = members[k];
        displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return PerfectHashIndex{key, std::move(displacements), std::move(slots)};
}

}  // namespace

std::expected<PerfectHashIndex, GenError> build_perfect_hash(std::span<const std::string> paths) {
  if (paths.empty()) return PerfectHashIndex{};
  // d1 and d2 are 32-bit counters that run up to the number of paths.
  if (paths.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(GenError{GenError::Kind::kTooManyFiles, std::to_string(paths.size())});
  }
  // Sorts views and leaves paths untouched, because the slots refer to positions in it.
  std::vector<std::string_view> sorted(paths.begin(), paths.end());
  std::ranges::sort(sorted);
  // Equal paths hash alike under any key, so a duplicate is reported at once instead of after a
  // thousand failed keys.
  if (auto dup = std::ranges::adjacent_find(sorted); dup != sorted.end()) {
    return std::unexpected(GenError{GenError::Kind::kNoPerfectHash, "duplicate path " + std::string(*dup)});
  }
  KeySequence keys;
  for (int i = 0; i < kKeyAttempts; ++i) {
    if (auto index = try_key(paths, keys.next())) return std::move(*index);
  }
  return std::unexpected(GenError{GenError::Kind::kNoPerfectHash, std::to_string(paths.size()) + " paths"});
}

}  // namespace kf_asset_gen
