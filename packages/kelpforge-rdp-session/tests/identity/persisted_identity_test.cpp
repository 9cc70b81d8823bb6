/*
 * Pins down the JSON record that holds an identity, its chain and its two base64 keys: what is
 * written, what is read back and what is refused. A record is usually made by minting in
 * fixed_identity and passing the parts to PersistedIdentity::from_live. Writing is compared with
 * text assembled from the live values, and reading is checked by parsing the written text again.
 * The tests for absent and refused members go through edited, which changes one member of a good
 * record, so a result can be traced to that member. Error texts are compared in full, so rewording
 * one breaks a test.
 */
#include "kelpforge_rdp_session/identity/persisted_identity.hpp"

#include <gtest/gtest.h>

#include "kelpforge_rdp_session/identity/bundle_hash_hex.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/json.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

namespace json = kf_core::util::json;

// Deterministic "random" bytes, so the minted keys are the same on every run.
kelpforge_rdp_crypto::os_random::RandomSource counting_source() {
  // The counter sits behind a shared_ptr so that copies of the returned source go on counting
  // together. A 4-byte request gets 0, 1, 2, 3 and the next request starts at 4.
  auto next = std::make_shared<std::uint8_t>(0);
  return [next](std::span<std::uint8_t> out) -> std::expected<void, kelpforge_rdp_crypto::CryptoError> {
    // After 255 the uint8_t wraps to 0, so a request of any length can be filled.
    for (auto& b : out) b = (*next)++;
    return {};
  };
}

// Each call starts a new counter at 0 and passes the same mint time, which the validity checks
// count from. EXPECT is used because ASSERT needs a function that returns void.
LocalIdentityInner fixed_identity() {
  auto minted = mint_fresh(counting_source(), 1'700'000'000);
  EXPECT_TRUE(minted.has_value());
  return std::move(*minted);
}

TEST(IdentityPersistedRecord, FromLiveWritesEveryMemberInOrder) {
  const auto live = fixed_identity();
  const auto record = PersistedIdentity::from_live(live.current, live.chain, live.kem_sk, live.sig_sk);
  EXPECT_EQ(record.v, 2u);
  // Base64 writes 4 characters for every 3 bytes: 128 characters are 32 groups, at most 96 key
  // bytes, and 88 are 22 groups, at most 66.
  EXPECT_EQ(record.kem_sk_b64.size(), 128u);
  EXPECT_EQ(record.sig_sk_b64.size(), 88u);
  EXPECT_EQ(record.kem_sk_b64.view(), kf_core::util::base64_encode(live.kem_sk.bytes()));
  EXPECT_EQ(record.sig_sk_b64.view(), kf_core::util::base64_encode(live.sig_sk.bytes()));
  // A freshly minted chain has one element, hence one history entry; the ASSERT guards the
  // indexing below.
  ASSERT_EQ(record.rotation_history.size(), 1u);
  const auto& entry = record.rotation_history[0];
  EXPECT_EQ(entry.chain_index, 0u);
  EXPECT_EQ(entry.hash_hex, *pubkey_hash_hex(live.current));
  EXPECT_EQ(entry.valid_from, 1'700'000'000u);
  // 63,072,000 seconds are 730 days of 86,400 seconds, so the entry ends at 1,763,072,000.
  EXPECT_EQ(entry.valid_until, 1'700'000'000u + 63'072'000u);
  EXPECT_EQ(entry.public_key_sig, live.current.public_key_sig);

  const auto text = record.to_json();
  // Comparing raw text fixes the member order as well as the values. The text stops inside the
  // first history entry, right after chain_index; the order of the entry's other keys is checked
  // through entry_keys.
  const std::string expected_start = "{\"v\":2,\"bundle\":" + live.current.to_json() + ",\"chain\":[" +
                                     live.current.to_json() + "],\"kem_sk_b64\":\"" +
                                     std::string(record.kem_sk_b64.view()) + "\",\"sig_sk_b64\":\"" +
                                     std::string(record.sig_sk_b64.view()) + "\",\"rotation_history\":[{\"chain_index\":0,";
  EXPECT_TRUE(text.view().starts_with(expected_start));
  // The record has to be compact: one space or newline anywhere in it fails the test.
  EXPECT_EQ(text.view().find_first_of(" \n"), std::string_view::npos);

  // The key lists below only mean something with the ordered parser, which hands the members back
  // as they were written.
  auto parsed = json::parse_strict_ordered(text.view());
  ASSERT_TRUE(parsed.has_value());
  std::vector<std::string> keys;
  for (const auto& [k, v] : parsed->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "bundle", "chain", "kem_sk_b64", "sig_sk_b64", "rotation_history"}));
  std::vector<std::string> entry_keys;
  for (const auto& [k, v] : (*parsed)["rotation_history"][0].items()) entry_keys.push_back(k);
  EXPECT_EQ(entry_keys, (std::vector<std::string>{"chain_index", "hash_hex", "valid_from", "valid_until", "public_key_sig"}));
}

TEST(IdentityPersistedRecord, RoundTrip) {
  const auto live = fixed_identity();
  const auto record = PersistedIdentity::from_live(live.current, live.chain, live.kem_sk, live.sig_sk);
  auto back = PersistedIdentity::from_json(record.to_json().view());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->v, 2u);
  EXPECT_EQ(back->bundle, record.bundle);
  EXPECT_EQ(back->chain, record.chain);
  EXPECT_EQ(back->kem_sk_b64.view(), record.kem_sk_b64.view());
  EXPECT_EQ(back->sig_sk_b64.view(), record.sig_sk_b64.view());
  EXPECT_EQ(back->rotation_history, record.rotation_history);
  // Writing the parsed record again must give the same text, which also covers members the
  // comparisons above might not reach.
  EXPECT_EQ(back->to_json().view(), record.to_json().view());
}

// A record's JSON with one member replaced (or removed, for a null `replacement`).
std::string edited(std::string_view key, std::optional<json::Value> replacement) {
  const auto live = fixed_identity();
  auto value = *json::parse_strict(PersistedIdentity::from_live(live.current, live.chain, live.kem_sk, live.sig_sk)
                                       .to_json()
                                       .view());
  // An empty optional erases the member, while json::Value() is a value and writes a JSON null.
  // The two read differently: an absent kem_sk_b64 becomes empty, a null one is refused. A key the
  // record lacks, such as "comment", is added.
  if (replacement) {
    value[std::string(key)] = *replacement;
  } else {
    value.erase(std::string(key));
  }
  return json::dump(value);
}

TEST(IdentityPersistedRecord, AbsentMembersTakeTheirDefaults) {
  // A record without "v" counts as version 1, not as the version 2 that from_live writes, and so
  // is not current.
  auto without_v = PersistedIdentity::from_json(edited("v", std::nullopt));
  ASSERT_TRUE(without_v.has_value()) << without_v.error();
  EXPECT_EQ(without_v->v, 1u);
  EXPECT_FALSE(without_v->is_current());

  auto without_kem = PersistedIdentity::from_json(edited("kem_sk_b64", std::nullopt));
  ASSERT_TRUE(without_kem.has_value());
  EXPECT_TRUE(without_kem->kem_sk_b64.empty());
  EXPECT_FALSE(without_kem->sig_sk_b64.empty());

  auto without_sig = PersistedIdentity::from_json(edited("sig_sk_b64", std::nullopt));
  ASSERT_TRUE(without_sig.has_value());
  EXPECT_TRUE(without_sig->sig_sk_b64.empty());

  auto without_history = PersistedIdentity::from_json(edited("rotation_history", std::nullopt));
  ASSERT_TRUE(without_history.has_value());
  EXPECT_TRUE(without_history->rotation_history.empty());

  auto with_extra = PersistedIdentity::from_json(edited("comment", json::Value("ignored")));
  ASSERT_TRUE(with_extra.has_value());

  // The version check is no equality test against 2: 5 is current, while 0 is accepted by the
  // parser but is not current.
  auto v5 = PersistedIdentity::from_json(edited("v", json::Value(5)));
  ASSERT_TRUE(v5.has_value());
  EXPECT_TRUE(v5->is_current());
  auto v0 = PersistedIdentity::from_json(edited("v", json::Value(0)));
  ASSERT_TRUE(v0.has_value());
  EXPECT_FALSE(v0->is_current());
}

TEST(IdentityPersistedRecord, RefusedRecords) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A wrong JSON type gives "invalid type", and a number outside its range gives "invalid value",
  // as -1 does for u32 and 256 for u8. A null is refused even for rotation_history, which may be
  // left out altogether. The last case also lacks bundle and chain, yet the duplicate is what gets
  // reported.
  const std::vector<Case> cases = {
      {edited("bundle", std::nullopt), "missing field `bundle`"},
      {edited("chain", std::nullopt), "missing field `chain`"},
      {edited("kem_sk_b64", json::Value()), "invalid type: null, expected a string"},
      {edited("sig_sk_b64", json::Value(7)), "invalid type: integer `7`, expected a string"},
      {edited("chain", json::Value()), "invalid type: null, expected a sequence"},
      {edited("rotation_history", json::Value()), "invalid type: null, expected a sequence"},
      {edited("v", json::Value(-1)), "invalid value: integer `-1`, expected u32"},
      {edited("v", json::Value("2")), "invalid type: string \"2\", expected u32"},
      {edited("rotation_history", json::Value::parse(R"([{"chain_index":0,"hash_hex":"ab","valid_from":1,"valid_until":2}])")),
       "missing field `public_key_sig`"},
      {edited("rotation_history", json::Value::parse(R"([{"chain_index":0,"hash_hex":"ab","valid_from":1,"valid_until":2,"public_key_sig":[256]}])")),
       "invalid value: integer `256`, expected u8"},
      {edited("rotation_history", json::Value::parse("[7]")), "invalid type: integer `7`, expected struct RotationHistoryEntry"},
      {"[]", "invalid type: sequence, expected struct PersistedIdentity"},
      {R"({"v":2,"v":2})", "duplicate field `v`"},
  };
  // The ASSERT prints the expected error to identify a case that was wrongly accepted, and it
  // stops before error() is called on a result that holds a value.
  for (const auto& c : cases) {
    auto read = PersistedIdentity::from_json(c.text);
    ASSERT_FALSE(read.has_value()) << c.error;
    EXPECT_EQ(read.error(), c.error);
  }
  // The two keys alone take 216 characters, so 100 characters always end inside the object. Only
  // the start of the message is compared, leaving out the byte position.
  auto truncated = PersistedIdentity::from_json(edited("v", json::Value(2)).substr(0, 100));
  ASSERT_FALSE(truncated.has_value());
  EXPECT_TRUE(truncated.error().starts_with("syntax error at byte")) << truncated.error();
}

// The string's characters become the key's bytes as they are, 65 and 66; nothing is decoded, as
// reading "AB" as hex would give the single byte 0xAB. The array form is covered by the refused
// records.
TEST(IdentityPersistedRecord, HistoryEntryAcceptsTheKeyAsAString) {
  auto entry = RotationHistoryEntry::from_json_value(
      json::Value::parse(R"({"chain_index":3,"hash_hex":"ff","valid_from":1,"valid_until":2,"public_key_sig":"AB"})"));
  ASSERT_TRUE(entry.has_value()) << entry.error();
  EXPECT_EQ(entry->chain_index, 3u);
  EXPECT_EQ(entry->public_key_sig, (std::vector<std::uint8_t>{'A', 'B'}));
}

// An element that can't be hashed is skipped without failing the whole record. chain_index stays
// the position in the chain, so the entries carry 0 and 2, and history position 1 belongs to chain
// position 2.
TEST(IdentityPersistedRecord, ChainElementWithoutHashGetsNoHistoryEntry) {
  const auto live = fixed_identity();
  auto oversized = live.current;
  oversized.public_key_kem.assign(20000, 1);  // canonical encoding over 16,384 bytes
  const std::vector<IdentityBundle> chain{live.current, oversized, live.current};
  const auto record = PersistedIdentity::from_live(live.current, chain, live.kem_sk, live.sig_sk);
  ASSERT_EQ(record.rotation_history.size(), 2u);
  EXPECT_EQ(record.rotation_history[0].chain_index, 0u);
  EXPECT_EQ(record.rotation_history[1].chain_index, 2u);
}

// Base64 keys contain no characters that JSON must escape, so the fields are set directly here.
// The quote, backslash, newline and control character 1 must each be escaped on writing and
// restored on reading.
TEST(IdentityPersistedRecord, SecretsWithJsonSpecialCharactersStayValidJson) {
  PersistedIdentity record;
  record.bundle = fixed_identity().current;
  record.chain = {record.bundle};
  record.kem_sk_b64 = kf_core::util::SecretBuffer(std::string_view("a\"b\\c\n\x01"));
  record.sig_sk_b64 = kf_core::util::SecretBuffer(std::string_view("plain"));
  auto back = PersistedIdentity::from_json(record.to_json().view());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->kem_sk_b64.view(), "a\"b\\c\n\x01");
  EXPECT_EQ(back->sig_sk_b64.view(), "plain");
}

}  // namespace
}  // namespace kelpforge_rdp_session::identity
