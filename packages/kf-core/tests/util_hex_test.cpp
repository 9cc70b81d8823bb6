#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kf_core/util/hex.hpp"
#include "kf_core/util/sha256.hpp"

namespace {

using kf_core::util::hex_decode_lower;
using kf_core::util::hex_lower;
using kf_core::util::sha256_hex;

TEST(Hex, EncodesLowercase) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(hex_lower(bytes), "00017f80abff");
  EXPECT_EQ(hex_lower(std::string_view("")), "");
  EXPECT_EQ(hex_lower(std::string_view("\xde\xad")), "dead");
}

TEST(Hex, DecodesLowercaseOnly) {
  EXPECT_EQ(hex_decode_lower("00017f80abff"), (std::vector<std::uint8_t>{0x00, 0x01, 0x7f, 0x80, 0xab, 0xff}));
  EXPECT_EQ(hex_decode_lower(""), std::vector<std::uint8_t>{});
  for (const std::string_view bad : {"0", "abc", "AB", "0G", "zz", " 0a", "0a ", "+1"}) {
    EXPECT_EQ(hex_decode_lower(bad), std::nullopt) << bad;
  }
}

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const std::string million(1000000, 'a');
  EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  const auto raw = kf_core::util::sha256(std::string_view("abc"));
  EXPECT_EQ(hex_lower(raw), sha256_hex(std::string_view("abc")));
}

}  // namespace
