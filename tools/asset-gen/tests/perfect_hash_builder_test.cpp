/*
 * Checks the builder against the lookup's own hash and slot functions, so the two sides cannot
 * drift apart unnoticed. Generated path lists cover many sizes, and small hand-written lists cover
 * near-identical and duplicate paths. Most checks need only the returned key, displacements and
 * slots; no files are involved.
 */
#include "kf_asset_gen/perfect_hash_builder.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kf_assets/perfect_hash.hpp"

namespace kf_asset_gen {
namespace {

// Distinct paths that share a long prefix, as real bundles have: i = 2 gives
// /assets/chunk-15838.js.
std::vector<std::string> paths_of(std::size_t n) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < n; ++i) {
    paths.push_back(i == 0 ? "/index.html" : "/assets/chunk-" + std::to_string(i * 7919) + ".js");
  }
  return paths;
}

// The lookup's own arithmetic must put every path into the slot the builder gave it.
void expect_every_path_in_its_own_slot(const std::vector<std::string>& paths, const PerfectHashIndex& index) {
  // Stops here on a size mismatch, because the loop below relies on one slot per path.
  ASSERT_EQ(index.slots.size(), paths.size());
  std::set<std::size_t> inputs(index.slots.begin(), index.slots.end());
  EXPECT_EQ(inputs.size(), paths.size());  // a permutation
  for (std::size_t slot = 0; slot < index.slots.size(); ++slot) {
    // at() throws on a position out of range. Together with the count of distinct values this
    // proves that the slots are a permutation.
    const std::string& path = paths.at(index.slots[slot]);
    EXPECT_EQ(kf_assets::slot_of(kf_assets::hash_path(path, index.key), index.displacements, paths.size()), slot)
        << path;
  }
}

TEST(PerfectHashBuilder, PlacesBundlesOfEverySize) {
  // 5 and 6 lie on either side of a bucket boundary: (5 + 4) / 5 = 1 bucket, (6 + 4) / 5 = 2.
  for (std::size_t n : {1u, 2u, 3u, 5u, 6u, 207u, 300u, 1000u}) {
    SCOPED_TRACE(n);
    const auto paths = paths_of(n);
    const auto index = build_perfect_hash(paths);
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(index->displacements.size(), (n + 4) / 5);  // buckets of up to five paths
    expect_every_path_in_its_own_slot(paths, *index);
  }
}

TEST(PerfectHashBuilder, AnEmptyBundleHasNoDisplacementPairs) {
  const auto index = build_perfect_hash({});
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->displacements.empty());
  EXPECT_TRUE(index->slots.empty());
}

// Two builds must agree in all three parts, because a different key or pair would change the
// generated source although the input stayed the same.
TEST(PerfectHashBuilder, IsDeterministic) {
  const auto paths = paths_of(207);
  const auto a = build_perfect_hash(paths);
  const auto b = build_perfect_hash(paths);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->key, b->key);
  EXPECT_EQ(a->displacements, b->displacements);
  EXPECT_EQ(a->slots, b->slots);
}

TEST(PerfectHashBuilder, HandlesPathsThatDifferInOneByte) {
  // Includes the empty path, and an accented letter both as one code point and as a letter with a
  // combining mark. They look alike but differ in bytes, so they must get separate slots.
  const std::vector<std::string> paths = {"/a", "/b", "/A", "/a/", "/", "", "/\xC3\xA9", "/e\xCC\x81"};
  const auto index = build_perfect_hash(paths);
  ASSERT_TRUE(index);
  expect_every_path_in_its_own_slot(paths, *index);
}

TEST(PerfectHashBuilder, RefusesDuplicatePaths) {
  // The equal paths are not neighbours, so they are found only because the builder sorts before it
  // compares.
  const std::vector<std::string> paths = {"/a.js", "/b.js", "/a.js"};
  const auto index = build_perfect_hash(paths);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().message(), "no perfect-hash key found for the bundle paths: duplicate path /a.js");
}

}  // namespace
}  // namespace kf_asset_gen
