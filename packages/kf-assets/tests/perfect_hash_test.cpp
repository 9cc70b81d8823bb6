#include "kf_assets/perfect_hash.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kf_assets {
namespace {

// The reference implementation's key 00 01 .. 0f and messages 00 01 .. (len - 1).
constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;

std::vector<std::uint8_t> counting_message(std::size_t len) {
  std::vector<std::uint8_t> m(len);
  for (std::size_t i = 0; i < len; ++i) m[i] = static_cast<std::uint8_t>(i);
  return m;
}

std::array<std::uint8_t, 16> bytes_of(const SipHash128& h) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 8; ++i) {
    out[i] = static_cast<std::uint8_t>(h.h1 >> (8 * i));
    out[8 + i] = static_cast<std::uint8_t>(h.h2 >> (8 * i));
  }
  return out;
}

TEST(SipHash, MatchesTheReference128BitVectorsForTwoFourRounds) {
  struct Case {
    std::size_t len;
    std::array<std::uint8_t, 16> want;
  };
  const Case cases[] = {
      {0, {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02, 0x93}},
      {1, {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc, 0x45}},
      {2, {0x81, 0x77, 0x22, 0x8d, 0xa4, 0xa4, 0x5d, 0xc7, 0xfc, 0xa3, 0x8b, 0xde, 0xf6, 0x0a, 0xff, 0xe4}},
      {3, {0x9c, 0x70, 0xb6, 0x0c, 0x52, 0x67, 0xa9, 0x4e, 0x5f, 0x33, 0xb6, 0xb0, 0x29, 0x85, 0xed, 0x51}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bytes_of(siphash128(kRefK0, kRefK1, counting_message(c.len), 2, 4)), c.want) << "len " << c.len;
  }
}

TEST(SipHash, MatchesTheReference64BitVectorsForTwoFourRounds) {
  EXPECT_EQ(siphash64(kRefK0, kRefK1, counting_message(0), 2, 4), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash64(kRefK0, kRefK1, counting_message(1), 2, 4), 0x74f839c593dc67fdULL);
  EXPECT_EQ(siphash64(kRefK0, kRefK1, counting_message(2), 2, 4), 0x0d6c8009d9a94f5aULL);
}

TEST(SipHash, MatchesKnownOneThreeValues) {
  // SipHash-1-3 with the all-zero key, as published with other implementations.
  EXPECT_EQ(siphash64(0, 0, {}, 1, 3), 0xd1fba762150c532cULL);
}

TEST(SipHash, HandlesEveryTailLength) {
  // Messages that differ only in their last, partial word must hash differently.
  for (std::size_t len = 0; len < 24; ++len) {
    auto a = counting_message(len + 1);
    auto b = a;
    b.back() ^= 0x80;
    EXPECT_NE(bytes_of(siphash128(1, 2, a, 1, 3)), bytes_of(siphash128(1, 2, b, 1, 3))) << len;
    EXPECT_NE(bytes_of(siphash128(1, 2, counting_message(len), 1, 3)), bytes_of(siphash128(1, 2, a, 1, 3)));
  }
}

TEST(PathHash, SplitsTheOneThreeDigestIntoSelectorAndTwoFactors) {
  const std::string_view path = "/index.html";
  const std::uint64_t key = 0x0123456789abcdefULL;
  const SipHash128 h = siphash128(
      0, key, std::span(reinterpret_cast<const std::uint8_t*>(path.data()), path.size()), 1, 3);
  const PathHash ph = hash_path(path, key);
  EXPECT_EQ(ph.g, static_cast<std::uint32_t>(h.h1 >> 32));
  EXPECT_EQ(ph.f1, static_cast<std::uint32_t>(h.h1));
  EXPECT_EQ(ph.f2, static_cast<std::uint32_t>(h.h2));
}

TEST(PathHash, DisplacementWrapsAtThirtyTwoBits) {
  EXPECT_EQ(displace(0xffffffffu, 5, 2, 1), static_cast<std::uint32_t>(1 + 0x1fffffffeULL + 5));
  EXPECT_EQ(displace(3, 4, 0, 0), 4u);
  const Displacement pairs[] = {{0, 0}, {1, 7}};
  EXPECT_EQ(slot_of(PathHash{3, 10, 2}, pairs, 5), (7u + 10u * 1u + 2u) % 5u);
}

}  // namespace
}  // namespace kf_assets
