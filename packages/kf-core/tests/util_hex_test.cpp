/*
 * Checks the hex helpers and SHA-256 against fixed values, and the digit lookup against every
 * possible byte. The helpers differ in strictness: the byte decoder takes lowercase pairs only,
 * whereas single digits, hex numbers and percent escapes accept both cases. Malformed input yields
 * an empty optional, except in percent decoding, which leaves it in the text.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kf_core/util/hex.hpp"
#include "kf_core/util/sha256.hpp"

namespace {

using kf_core::util::hex_decode_lower;
using kf_core::util::hex_digit_value;
using kf_core::util::hex_lower;
using kf_core::util::hex_number;
using kf_core::util::is_hex_digit;
using kf_core::util::percent_decode;
using kf_core::util::sha256_hex;

TEST(Hex, EncodesLowercase) {
  // Small values keep their leading zero, and 0x7f and 0x80 lie on either side of the sign bit.
  const std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x7f, 0x80, 0xab, 0xff};
  EXPECT_EQ(hex_lower(bytes), "00017f80abff");
  EXPECT_EQ(hex_lower(std::string_view("")), "");
  EXPECT_EQ(hex_lower(std::string_view("\xde\xad")), "dead");
}

TEST(Hex, DecodesLowercaseOnly) {
  EXPECT_EQ(hex_decode_lower("00017f80abff"), (std::vector<std::uint8_t>{0x00, 0x01, 0x7f, 0x80, 0xab, 0xff}));
  EXPECT_EQ(hex_decode_lower(""), std::vector<std::uint8_t>{});
  // Odd lengths, uppercase, letters past "f", blanks and signs: one bad character refuses the
  // whole text, with no partial result.
  for (const std::string_view bad : {"0", "abc", "AB", "0F", "fA", "0G", "zz", " 0a", "0a ", "+1"}) {
    EXPECT_EQ(hex_decode_lower(bad), std::nullopt) << bad;
  }
}

// Decoded once; a "%" without two hex digits after it, at the end too, stays.
TEST(Hex, PercentDecode) {
  // Output is not scanned again: "%2561" becomes "%61", not "a". In "%%41" the first "%" is
  // followed by "%4", so it stays and decoding resumes at "%41". The "%00" row needs an explicit
  // length, since a plain literal would end at the zero byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"a%20b", "a b"},
      {"%2F%2f", "//"},
      {"%2561", "%61"},
      {"%00", std::string_view("\0", 1)},
      {"%FF%c3%A9", "\xff\xc3\xa9"},
      {"%", "%"},
      {"%4", "%4"},
      {"100%", "100%"},
      {"%G1%1G", "%G1%1G"},
      {"%%41", "%A"},
      {"ab%41", "abA"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(percent_decode(in), want) << in;
}

static_assert(hex_digit_value('7') == 7 && hex_digit_value('c') == 12 && hex_digit_value('F') == 15);
// "/" is the byte just below "0", so it catches a range check that is off by one. "fF" is 15 * 16
// + 15 = 255.
static_assert(!hex_digit_value('g') && !is_hex_digit('/') && hex_number("fF") == 255);

// Every byte against the digits' places in the two alphabets.
TEST(Hex, DigitValueOfEveryByte) {
  constexpr std::string_view kLower = "0123456789abcdef";
  constexpr std::string_view kUpper = "0123456789ABCDEF";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    std::optional<std::uint8_t> want;
    // The position in the alphabet is the digit's value. "0" to "9" sit at the same positions in
    // both strings, so the second lookup repeats the first one's answer; the zero byte is found in
    // neither, as a string_view excludes the terminator.
    if (const auto at = kLower.find(c); at != std::string_view::npos) want = static_cast<std::uint8_t>(at);
    if (const auto at = kUpper.find(c); at != std::string_view::npos) want = static_cast<std::uint8_t>(at);
    EXPECT_EQ(hex_digit_value(c), want) << "byte " << b;
    EXPECT_EQ(is_hex_digit(c), want.has_value()) << "byte " << b;
  }
}

TEST(Hex, NumberOfDigits) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string_view in;
    std::optional<std::uint64_t> want;
  };
  // The limit is the value, not the digit count: "0" and sixteen "F" fit, while "1" and sixteen
  // zeros is 2^64 and does not. The literal with a zero byte is split because "\02" would be read
  // as a single octal escape.
  const Case cases[] = {
      {"0", 0},
      {"a", 10},
      {"D800", 0xD800},
      {"dBfF", 0xDBFF},
      {"00000000000000000000001", 1},  // leading zeros do not count against the width
      {"ffffffffffffffff", kMax},
      {"0FFFFFFFFFFFFFFFF", kMax},
      {"10000000000000000", std::nullopt},  // one bit past 64
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {"0x1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12g4", std::nullopt},
      {std::string_view("1\0" "2", 3), std::nullopt},
      {"\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_number(c.in), c.want) << c.in;
}

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(sha256_hex(std::string_view("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(std::string_view("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes is exactly 15625 blocks of 64, so the final padding needs a block of its own.
  const std::string million(1000000, 'a');
  EXPECT_EQ(sha256_hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  const auto raw = kf_core::util::sha256(std::string_view("abc"));
  // Ties the raw digest to the hex form, whose value for "abc" is pinned above.
  EXPECT_EQ(hex_lower(raw), sha256_hex(std::string_view("abc")));
}

}  // namespace
