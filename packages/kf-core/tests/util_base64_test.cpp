/*
 * Checks the standard and the URL-safe Base64 codecs against fixed vectors, round trips and
 * malformed input. The standard form requires padding, while the URL-safe form writes none and
 * refuses it. Both decoders are strict: white space, symbols of the other alphabet and stray low
 * bits are errors. The exact message texts are compared, so rewording one breaks these tests.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kf_core/util/base64.hpp"

namespace {

using kf_core::util::base64_decode;
using kf_core::util::base64_encode;
using kf_core::util::base64url_decode;
using kf_core::util::base64url_encode;

// Converting each char to uint8_t keeps its bit pattern: '\xfb' becomes 251 whether or not char is
// signed.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesTheRfcVectorsWithPadding) {
  struct Case {
    std::string_view plain, standard, url;
  };
  // The last three rows reach the symbols in which the alphabets differ. Bytes fb ff split into
  // the six-bit values 62, 63 and 60, which gives "+/8" or "-_8"; fb ef be gives 62 four times.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},
      {"\xfb\xef\xbe", "++++", "----"},
      {"\xff\xff\xff", "////", "____"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    EXPECT_EQ(base64_encode(c.plain), c.standard);
    EXPECT_EQ(base64url_encode(c.plain), c.url);
    EXPECT_EQ(base64_decode(c.standard), bytes_of(c.plain));
    EXPECT_EQ(base64url_decode(c.url), bytes_of(c.plain));
  }
}

TEST(Base64, RoundTripsEveryLengthInBothAlphabets) {
  // The fixed seed repeats the same bytes on every run, so a failure can be reproduced.
  std::mt19937 rng(7);
  for (std::size_t len = 0; len <= 96; ++len) {
    std::vector<std::uint8_t> data(len);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    const auto standard = base64_encode(data);
    const auto url = base64url_encode(data);
    // Every started group of three bytes costs four symbols: 4 bytes give (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(standard.size(), (len + 2) / 3 * 4);
    EXPECT_EQ(url.find('='), std::string::npos);
    EXPECT_EQ(base64_decode(standard), data) << standard;
    EXPECT_EQ(base64url_decode(url), data) << url;
  }
}

// One malformed text and the full message expected for it, shared by the tests of both decoders.
struct ErrorCase {
  std::string_view text;
  std::string_view message;
};

TEST(Base64, StandardDecoderRefusesWithTheDecoderTexts) {
  // Messages give the offending byte in decimal and its offset from zero. In "Zh==" the "h" (byte
  // 104) stands for 33, binary 100001; one byte needs only the top two of those bits, and the
  // lowest of the other four is set. Accepting it would let two texts decode to the same byte.
  const ErrorCase cases[] = {
      {"Zg", "Invalid padding"},                          // padding left out
      {"Zm8", "Invalid padding"},
      {"Zg=", "Invalid padding"},                         // half the padding
      {"Zm9vYg", "Invalid padding"},
      {"Zh==", "Invalid last symbol 104, offset 1."},     // unused low bits set
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},         // trailing line break
      {"Zm9v\r\n", "Invalid symbol 13, offset 4."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},          // white space inside
      {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
      {"Zm9vY", "Invalid input length: 5"},               // a lone sixth of a byte
      {"A", "Invalid input length: 1"},
      {"=", "Invalid symbol 61, offset 0."},
      {"Z===", "Invalid symbol 61, offset 1."},           // too much padding
      {"Zm9v====", "Invalid symbol 61, offset 4."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},       // padding in the middle
      {"Zm=v", "Invalid symbol 61, offset 2."},           // symbol after padding
      {"Zm9-", "Invalid symbol 45, offset 3."},           // URL-safe symbol
      {"Zm9_Zm9v", "Invalid symbol 95, offset 3."},
      {"\xc3\xa9Zm9v", "Invalid symbol 195, offset 0."},  // non-ASCII byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = base64_decode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.message);
  }
}

TEST(Base64, UrlSafeDecoderRefusesPaddingAndTheStandardSymbols) {
  // A "=" is reported in two ways: where it would complete a partial group, as in "Zg==", the
  // padding is invalid; after a full group, as in "Zm9v=", it is an invalid symbol at offset 4.
  const ErrorCase cases[] = {
      {"Zg==", "Invalid padding"},
      {"Zm8=", "Invalid padding"},
      {"Zm9vYg==", "Invalid padding"},
      {"+/8", "Invalid symbol 43, offset 0."},
      {"-/8", "Invalid symbol 47, offset 1."},
      {"-_9", "Invalid last symbol 57, offset 2."},
      {"Zh", "Invalid last symbol 104, offset 1."},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = base64url_decode(c.text);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().message(), c.message);
  }
}

TEST(Base64, ErrorCarriesKindOffsetAndByte) {
  // The bad byte opens the second group, at offset 4; the well-formed padding after it does not
  // change which error is reported.
  const auto decoded = base64_decode("Zm9v*A==");
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), kf_core::util::Base64Error(kf_core::util::Base64Error::InvalidByte{4, '*'}));
}

TEST(Base64, EmptyTextDecodesToNoBytes) {
  // Empty input is a success holding an empty vector, not an error.
  EXPECT_EQ(base64_decode(""), std::vector<std::uint8_t>{});
  EXPECT_EQ(base64url_decode(""), std::vector<std::uint8_t>{});
}

}  // namespace
