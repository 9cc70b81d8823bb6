/*
 * Pins down how an identity bundle is encoded, hashed, compared and carried as JSON. The canonical
 * encoding is checked by byte offset, and the hash against a fixed value, so a layout change shows
 * up in both. Further tests cover the size limit, the handling of the optional previous signature,
 * and which JSON documents are read or refused.
 */
#include "kelpforge_rdp_crypto/identity/bundle.hpp"

#include <gtest/gtest.h>

#include "test_hex.hpp"

namespace kelpforge_rdp_crypto::identity::bundle {
namespace {

using rdp_crypto_test::hex;

constexpr std::uint64_t kValidFrom = 1700000000;
constexpr std::uint64_t kValidUntil = 1700000000 + 63072000;

// Gives a bundle with key sizes as the hybrid suites produce them, 1216 and 1984 bytes, filled
// with zeros. The fixed hash below depends on these exact values, so changing them here breaks
// that test.
IdentityBundle application_bundle() {
  return IdentityBundle::create(1, "X25519+ML-KEM-768", "Ed25519+ML-DSA-65", std::vector<std::uint8_t>(1216, 0),
                                std::vector<std::uint8_t>(1984, 0), kValidFrom, kValidUntil);
}

std::uint64_t read_le(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  // The widening to 64 bits comes before the shift, since a byte would otherwise promote to int
  // and shifts of 32 or more would be undefined. Bytes 0x11, 0, 0 and so on read as 17.
  for (int i = 0; i < n; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

TEST(IdentityBundle, CanonicalEncodingOfAnApplicationBundle) {
  auto bundle = application_bundle();
  // Marking the first KEM byte and the last signature key byte shows that both keys sit exactly
  // where the offsets below say, with no shift at either end.
  bundle.public_key_kem[0] = 0xAA;
  bundle.public_key_sig[1983] = 0xBB;
  const auto bytes = bundle.canonical_bytes_for_hash();
  ASSERT_TRUE(bytes.has_value());
  // The sum is 4 for the version, 8 + 17 for each algorithm id, 8 + 1216 and 8 + 1984 for the
  // keys, 8 for each of the two times, and 1 closing byte: 3287.
  ASSERT_EQ(bytes->size(), 3287u);
  // Version 1 as four little-endian bytes, then the first eight-byte length, 0x11 = 17, for the
  // KEM algorithm id.
  const std::vector<std::uint8_t> head = {0x01, 0, 0, 0, 0x11, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes->begin()));
  EXPECT_EQ(std::string(bytes->begin() + 12, bytes->begin() + 29), "X25519+ML-KEM-768");
  EXPECT_EQ(read_le(*bytes, 29, 8), 17u);
  EXPECT_EQ(std::string(bytes->begin() + 37, bytes->begin() + 54), "Ed25519+ML-DSA-65");
  EXPECT_EQ(read_le(*bytes, 54, 8), 1216u);
  EXPECT_EQ((*bytes)[62], 0xAA);
  // The KEM key starts at 62 and runs 1216 bytes, so the next length is at 1278 and the signature
  // key starts at 1286.
  EXPECT_EQ(read_le(*bytes, 1278, 8), 1984u);
  EXPECT_EQ((*bytes)[1286 + 1983], 0xBB);
  EXPECT_EQ(read_le(*bytes, 3270, 8), kValidFrom);
  EXPECT_EQ(read_le(*bytes, 3278, 8), kValidUntil);
  // This closing byte stays 0 even for a signed bundle, because the signature does not alter the
  // encoding.
  EXPECT_EQ(bytes->back(), 0);
}

TEST(IdentityBundle, KnownPubkeyHash) {
  const auto hash = application_bundle().pubkey_hash();
  ASSERT_TRUE(hash.has_value());
  // A pinned value: a change to the field order, the widths or the hash function makes it differ,
  // and with it the hash of bundles already in use.
  EXPECT_EQ(hex(*hash), "31f26b2da5c5fb807d692cb590ea6d7fabe8623e7464260bb8a9592ddce9bf6c");
}

TEST(IdentityBundle, SignatureChangesNeitherEncodingNorHashButEquality) {
  const auto plain = application_bundle();
  auto signed_bundle = plain;
  signed_bundle.signature_by_previous = std::vector<std::uint8_t>(3309, 7);
  EXPECT_EQ(*plain.canonical_bytes_for_hash(), *signed_bundle.canonical_bytes_for_hash());
  EXPECT_EQ(*plain.pubkey_hash(), *signed_bundle.pubkey_hash());
  EXPECT_NE(plain, signed_bundle);
  auto empty_signature = plain;
  empty_signature.signature_by_previous = std::vector<std::uint8_t>{};
  EXPECT_NE(plain, empty_signature) << "an empty signature is present, not absent";
}

// The limit applies to the encoding without the signature: 53 fixed bytes plus the
// variable parts.
TEST(IdentityBundle, EncodingLimitIs16384Bytes) {
  // The fixed 53 bytes are 4 for the version, four lengths of 8, two times of 8 and the closing
  // byte. A key of 16331 bytes therefore lands exactly on the limit, which is still allowed.
  auto at_limit = IdentityBundle::create(1, "", "", std::vector<std::uint8_t>(16384 - 53, 1), {}, 0, 0);
  const auto ok = at_limit.canonical_bytes_for_hash();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->size(), 16384u);

  auto over = at_limit;
  // One more character makes 16385 bytes, the smallest encoding that must fail. The hash fails
  // with it.
  over.sig_alg_id = "x";
  const auto too_long = over.canonical_bytes_for_hash();
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().message(), "serialization failure");
  EXPECT_FALSE(over.pubkey_hash().has_value());

  auto big_but_signed = at_limit;
  // A signature far above the limit does no harm, as it is not counted.
  big_but_signed.signature_by_previous = std::vector<std::uint8_t>(100000, 1);
  EXPECT_TRUE(big_but_signed.canonical_bytes_for_hash().has_value());
}

TEST(IdentityBundle, JsonIsWrittenCompactInFieldOrder) {
  // The last time is the largest 64-bit unsigned value, which a writer going through double would
  // round.
  auto bundle = IdentityBundle::create(1, "a", "b", {1, 2}, {255}, 5, 18446744073709551615ull);
  EXPECT_EQ(bundle.to_json(),
            R"({"version":1,"kem_alg_id":"a","sig_alg_id":"b","public_key_kem":[1,2],"public_key_sig":[255],)"
            R"("valid_from":5,"valid_until":18446744073709551615,"signature_by_previous":null})");
  // The closing brace in the searched text also proves that the signature is the last field.
  bundle.signature_by_previous = std::vector<std::uint8_t>{0, 9};
  EXPECT_NE(bundle.to_json().find(R"("signature_by_previous":[0,9]})"), std::string::npos);
}

TEST(IdentityBundle, JsonRoundTrip) {
  auto bundle = application_bundle();
  // The cast wraps at 256, so the 1216 bytes run through every byte value and the round trip
  // covers them all.
  for (std::size_t i = 0; i < bundle.public_key_kem.size(); ++i) bundle.public_key_kem[i] = static_cast<std::uint8_t>(i);
  auto back = IdentityBundle::from_json(bundle.to_json());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, bundle);

  bundle.signature_by_previous = std::vector<std::uint8_t>{1, 2, 3};
  back = IdentityBundle::from_json(bundle.to_json());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, bundle);
}

// Reading is more lenient than writing: byte fields may be strings as well as number arrays, and
// version 7 is taken as it stands.
TEST(IdentityBundle, JsonReadingAcceptsAnyKeyOrderUnknownKeysAndStringBytes) {
  const auto read = IdentityBundle::from_json(
      R"({"signature_by_previous":"sig","valid_until":2,"valid_from":1,"extra":{"x":[1]},)"
      R"("public_key_sig":"\u0000\u00ff","public_key_kem":"AB","sig_alg_id":"s","kem_alg_id":"k","version":7})");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->version, 7u);
  EXPECT_EQ(read->public_key_kem, (std::vector<std::uint8_t>{'A', 'B'}));
  // A string's raw bytes: U+00FF is two bytes in UTF-8.
  EXPECT_EQ(read->public_key_sig, (std::vector<std::uint8_t>{0x00, 0xC3, 0xBF}));
  EXPECT_EQ(read->signature_by_previous, (std::vector<std::uint8_t>{'s', 'i', 'g'}));
  EXPECT_EQ(read->valid_from, 1u);
  EXPECT_EQ(read->valid_until, 2u);
}

TEST(IdentityBundle, NullSignatureMeansAbsent) {
  auto bundle = application_bundle();
  const auto read = IdentityBundle::from_json(bundle.to_json());
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->signature_by_previous.has_value());
}

TEST(IdentityBundle, EveryKeyIsRequired) {
  const std::string full = IdentityBundle::create(1, "k", "s", {1}, {2}, 3, 4).to_json();
  for (const char* key : {"version", "kem_alg_id", "sig_alg_id", "public_key_kem", "public_key_sig", "valid_from",
                          "valid_until", "signature_by_previous"}) {
    // Each pass starts from the full text again, so exactly one key is missing. This includes the
    // signature: null is accepted as absent, but leaving the key out is an error.
    auto value = kf_core::util::json::parse_strict(full).value();
    value.erase(key);
    const auto read = IdentityBundle::from_json(kf_core::util::json::dump(value));
    ASSERT_FALSE(read.has_value()) << key;
    EXPECT_EQ(read.error(), std::string("missing field `") + key + "`");
  }
}

TEST(IdentityBundle, MalformedDocumentsAreRefused) {
  // The valid remainder shared by the first five cases, which vary only the version.
  const std::string_view rest =
      R"("kem_alg_id":"k","sig_alg_id":"s","public_key_kem":[1],"public_key_sig":[2],"valid_from":3,"valid_until":4,"signature_by_previous":null)";
  // The version cases cover a negative, a fraction, a string and 4294967296, one past the 32-bit
  // range. The later ones try 256 and -1 as bytes, wrong types for single fields, a top-level
  // array and a cut-off document.
  const std::string cases[] = {
      std::string(R"({"version":1,"version":1,)") + std::string(rest) + "}",  // a key twice
      std::string(R"({"version":-1,)") + std::string(rest) + "}",
      std::string(R"({"version":4294967296,)") + std::string(rest) + "}",
      std::string(R"({"version":1.5,)") + std::string(rest) + "}",
      std::string(R"({"version":"1",)") + std::string(rest) + "}",
      R"({"version":1,"kem_alg_id":"k","sig_alg_id":"s","public_key_kem":[256],"public_key_sig":[2],"valid_from":3,"valid_until":4,"signature_by_previous":null})",
      R"({"version":1,"kem_alg_id":"k","sig_alg_id":"s","public_key_kem":[-1],"public_key_sig":[2],"valid_from":3,"valid_until":4,"signature_by_previous":null})",
      R"({"version":1,"kem_alg_id":"k","sig_alg_id":"s","public_key_kem":{},"public_key_sig":[2],"valid_from":3,"valid_until":4,"signature_by_previous":null})",
      R"({"version":1,"kem_alg_id":7,"sig_alg_id":"s","public_key_kem":[1],"public_key_sig":[2],"valid_from":3,"valid_until":4,"signature_by_previous":null})",
      R"({"version":1,"kem_alg_id":"k","sig_alg_id":"s","public_key_kem":[1],"public_key_sig":[2],"valid_from":3,"valid_until":4,"signature_by_previous":false})",
      R"([1,2,3])",
      R"({"version":1)",
  };
  for (const auto& text : cases) {
    const auto read = IdentityBundle::from_json(text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_FALSE(read.error().empty());
  }
  EXPECT_EQ(IdentityBundle::from_json("[1,2,3]").error(), "invalid type: sequence, expected struct IdentityBundle");
  // The control: the same remainder with a plain version is read, so the refusals above come from
  // the version part alone.
  EXPECT_TRUE(IdentityBundle::from_json(std::string(R"({"version":1,)") + std::string(rest) + "}").has_value());
}

}  // namespace
}  // namespace kelpforge_rdp_crypto::identity::bundle
