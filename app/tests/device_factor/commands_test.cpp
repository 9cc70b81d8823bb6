// The two device-factor commands end to end over real stores (memory and a directory of
// files) with the in-memory enclave, the unavailable one and scripted ones.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "device_factor/commands.hpp"
#include "device_factor/names.hpp"
#include "device_factor_support.hpp"
#include "kf_test/child_session.hpp"
#include "kf_platform/enclave_in_memory.hpp"
#include "kf_platform/enclave_unavailable.hpp"

namespace kelpforge_app_lib::device_factor {
namespace {

using namespace testing;
using kf_platform::SecretStoreError;

// The line has two parts: the command's own prefix and the text of the enclave's error. A change
// to either one breaks the tests that compare with it.
constexpr std::string_view kNoEnclaveLine =
    "[device-factor] Secure Enclave unavailable, using software key: Secure Enclave generate: no Secure Enclave on this "
    "system";

// True for an empty text too, so callers check the length as well.
bool is_lower_hex(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Gives nullopt both for an absent item and for a failed read, but a failed read also fails the
// test, so a comparison with nullopt cannot pass by mistake.
std::optional<std::string> item(kf_platform::SecretStore& store, std::string_view account) {
  auto value = store.get(kKeychainService, account);
  EXPECT_TRUE(value.has_value());
  if (!value || !*value) return std::nullopt;
  return std::string((*value)->view());
}

// A failed answer or bad base64url becomes an empty signature, which lets callers hand the result
// straight to verifies.
std::vector<std::uint8_t> signature_bytes(const std::expected<std::string, std::string>& answer) {
  if (!answer) return {};
  return kf_core::util::base64url_decode(*answer).value_or(std::vector<std::uint8_t>{});
}

// One store and one enclave, with the diagnostic lines kept.
struct Harness {
  // Held by reference: the store and the enclave have to outlive the harness.
  kf_platform::SecretStore& store;
  kf_platform::Enclave& enclave;
  std::vector<std::string> lines;

  // Each call builds a fresh Deps, but the sinks all append to the same `lines`, so the count runs
  // over the whole life of the harness. The sink holds `this`, so a Deps must not be used after
  // its harness is gone or has been moved.
  Deps deps() {
    return Deps{store, &enclave, [this](std::string_view line) { lines.emplace_back(line); }};
  }
  std::expected<DeviceKeyInfo, std::string> public_key() { return as_page_sees(device_factor_public_key(deps())); }
  std::expected<std::string, std::string> sign(std::string_view nonce) {
    return as_page_sees(device_factor_sign(deps(), nonce));
  }
};

// ---- the Secure Enclave key ----

TEST(DeviceFactorEnclaveTest, PublicKeyIsStableAndHardwareBacked) {
  auto store = kf_platform::make_memory_secret_store();
  kf_platform::InMemoryEnclave enclave;
  Harness h{*store, enclave, {}};

  auto first = h.public_key();
  ASSERT_TRUE(first.has_value()) << first.error();
  auto second = h.public_key();
  ASSERT_TRUE(second.has_value()) << second.error();
  // The second call has to find what the first one made, both the key in the enclave and the
  // fingerprint in the store.
  EXPECT_EQ(first->public_key_jwk, second->public_key_jwk);
  EXPECT_EQ(first->fingerprint, second->fingerprint);
  EXPECT_TRUE(first->hardware_backed);
  EXPECT_EQ(first->kind, kDeviceKind);
  EXPECT_EQ(first->fingerprint.size(), 32U);
  EXPECT_TRUE(is_lower_hex(first->fingerprint));
  // The fingerprint lives in the secret store even when the key itself is in the enclave.
  EXPECT_EQ(item(*store, kFingerprintAccount), first->fingerprint);
  EXPECT_EQ(item(*store, kSoftwareKeyAccount), std::nullopt) << "the software key is not made";
  EXPECT_EQ(enclave.created_keys(), 1U);
  EXPECT_TRUE(h.lines.empty());
}

TEST(DeviceFactorEnclaveTest, SignaturesVerifyAgainstThePublishedKey) {
  auto store = kf_platform::make_memory_secret_store();
  kf_platform::InMemoryEnclave enclave;
  Harness h{*store, enclave, {}};
  auto info = h.public_key();
  ASSERT_TRUE(info.has_value());
  // The cases are zero bytes, one zero byte, the word "sample", and a text made only of the two
  // characters that base64url has in place of '+' and '/'.
  for (std::string_view nonce : {std::string_view(""), std::string_view("AA"), std::string_view("c2FtcGxl"),
                                 std::string_view("-_-_")}) {
    auto answer = h.sign(nonce);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // A P-256 signature as two 32-byte numbers is 64 bytes, and 512 bits at 6 bits a character
    // need 86 characters without padding.
    EXPECT_EQ(answer->size(), 86U);
    // The signature covers the decoded bytes of the nonce, not its text.
    EXPECT_TRUE(verifies(info->public_key_jwk, *kf_core::util::base64url_decode(nonce), signature_bytes(answer)))
        << nonce;
  }
  EXPECT_TRUE(h.lines.empty());
}

// Signing does not need the fingerprint, so a store that fails for that one account stops only the
// public key.
TEST(DeviceFactorEnclaveTest, FingerprintStoreFailureFailsThePublicKeyButNotSigning) {
  AccountFailingStore store(std::string(kFingerprintAccount),
                            SecretStoreError::no_storage_access("The keychain is locked."));
  kf_platform::InMemoryEnclave enclave;
  Harness h{store, enclave, {}};
  EXPECT_EQ(h.public_key(), std::unexpected(std::string("Couldn't access platform secure storage: The keychain is locked.")));
  auto signature = h.sign("bm9uY2U");
  EXPECT_TRUE(signature.has_value());
}

TEST(DeviceFactorEnclaveTest, EnclaveKeyFailuresReachThePage) {
  auto store = kf_platform::make_memory_secret_store();
  ScriptedEnclave enclave;
  Harness h{*store, enclave, {}};
  // The leading 0x02 and the length 33 are the compressed form of a point, which holds no y
  // coordinate for the JWK.
  enclave.answers.public_key = std::vector<std::uint8_t>(33, 0x02);
  EXPECT_EQ(h.public_key(), std::unexpected(std::string("unexpected EC public key encoding (len 33)")));
  EXPECT_EQ(item(*store, kFingerprintAccount), std::nullopt) << "the fingerprint comes after the key";
  enclave.answers.signature = std::unexpected(kf_platform::EnclaveError::failure("interaction not allowed"));
  EXPECT_EQ(h.sign("AA"), std::unexpected(std::string("Secure Enclave sign: interaction not allowed")));
  // The outer header announces 6 bytes of content, but only 5 follow.
  enclave.answers.signature = unhex("30060201010201");
  EXPECT_EQ(h.sign("AA"), std::unexpected(std::string("DER signature parse: length beyond the end of the input")));
  // No line means no fallback: once an enclave key is in hand, an error in using it goes to the
  // page and the software key does not step in.
  EXPECT_TRUE(h.lines.empty());
}

// The counterpart of the test above: here no usable enclave key is ever obtained, so the command
// changes over to the software key and says why in one line.
TEST(DeviceFactorEnclaveTest, EnclaveKeyThatCannotBeFoundAfterCreationFallsBackToTheSoftwareKey) {
  auto store = kf_platform::make_memory_secret_store();
  kf_platform::InMemoryEnclave enclave(kf_platform::InMemoryEnclave::Behaviour::CreatedKeyNotFound);
  Harness h{*store, enclave, {}};
  auto info = h.public_key();
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_FALSE(info->hardware_backed);
  EXPECT_TRUE(item(*store, kSoftwareKeyAccount).has_value());
  EXPECT_EQ(h.lines, std::vector<std::string>{
                         "[device-factor] Secure Enclave unavailable, using software key: Secure Enclave key generated "
                         "but not retrievable (entitlements?)"});
}

// ---- the software key, in each kind of store ----

struct StoreKind {
  std::string name;
  // A store over the same items each time it is called (a restart, for the directory).
  std::function<std::unique_ptr<kf_platform::SecretStore>()> open;
};

// Runs the software-key tests once per kind of store. The enclave is always the unavailable one,
// so a call that gets as far as the key falls back and writes its line.
class DeviceFactorSoftwareTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "memory") {
      memory_ = kf_platform::make_memory_secret_store();
      store_ = memory_.get();
    } else {
      reopen();
    }
  }

  // A new store object over the same directory, as after a restart of the application.
  void reopen() {
    // A memory store made anew would have lost its items, so for that kind the same object is
    // kept.
    if (GetParam() == "memory") return;
    auto opened = kf_platform::make_file_secret_store(dir_.path() / "items");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    file_ = std::move(*opened);
    // The assignment above destroys the previous store object, so store_ has to be pointed at the
    // new one at once. A harness made before still refers to the old object and must not be used
    // on it again.
    store_ = file_.get();
  }

  Harness harness() { return Harness{*store_, enclave_, {}}; }

  // Declared ahead of the stores, so the directory is removed only after they are gone.
  TempDir dir_;
  std::unique_ptr<kf_platform::SecretStore> memory_;
  std::unique_ptr<kf_platform::SecretStore> file_;
  kf_platform::SecretStore* store_ = nullptr;
  kf_platform::UnavailableEnclave enclave_;
};

TEST_P(DeviceFactorSoftwareTest, FirstCallCreatesTheKeyAndFingerprintThatLaterCallsKeep) {
  auto first_harness = harness();
  auto first = first_harness.public_key();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE(first->hardware_backed);
  EXPECT_EQ(first_harness.lines, std::vector<std::string>{std::string(kNoEnclaveLine)});
  auto stored_key = item(*store_, kSoftwareKeyAccount);
  ASSERT_TRUE(stored_key.has_value());
  auto der = kf_core::util::base64url_decode(*stored_key);
  ASSERT_TRUE(der.has_value()) << "the key is stored as base64url";
  // 138 bytes are 46 groups of three, which makes 184 characters of base64url. The empty-item test
  // below checks the same key by that length.
  EXPECT_EQ(der->size(), 138U) << "PKCS#8 of a P-256 key with its public key";

  reopen();
  // For the directory kind, first_harness refers to a store that no longer exists, so the later
  // calls need a harness of their own.
  auto h = harness();
  auto second = h.public_key();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(second->public_key_jwk, first->public_key_jwk);
  EXPECT_EQ(second->fingerprint, first->fingerprint);
  EXPECT_EQ(item(*store_, kSoftwareKeyAccount), stored_key);
  EXPECT_EQ(h.lines.size(), 1U) << "one line per call that reaches the key store";
}

TEST_P(DeviceFactorSoftwareTest, SignaturesAreDeterministicAndVerify) {
  auto h = harness();
  auto info = h.public_key();
  ASSERT_TRUE(info.has_value());
  auto once = h.sign("Y2hhbGxlbmdl");
  auto twice = h.sign("Y2hhbGxlbmdl");
  ASSERT_TRUE(once.has_value()) << once.error();
  // Equal answers for the same nonce show that no fresh randomness enters the software signature.
  EXPECT_EQ(once, twice);
  EXPECT_EQ(once->size(), 86U);
  // "Y2hhbGxlbmdl" is the base64url form of "challenge".
  EXPECT_TRUE(verifies(info->public_key_jwk, bytes_of("challenge"), signature_bytes(once)));

  auto empty = h.sign("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(verifies(info->public_key_jwk, {}, signature_bytes(empty)));
  // One public key call and three signatures, each with its own line.
  EXPECT_EQ(h.lines.size(), 4U);
}

TEST_P(DeviceFactorSoftwareTest, RemovedFingerprintIsReplacedByANewOneWhileTheKeyStays) {
  auto h = harness();
  auto before = h.public_key();
  ASSERT_TRUE(before.has_value());
  // Comparing with true asks for more than success: the item must have been there to remove.
  ASSERT_EQ(store_->remove(kKeychainService, kFingerprintAccount), true);
  auto after = h.public_key();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->public_key_jwk, before->public_key_jwk);
  // The new value differs while the key is the same, so the fingerprint is not computed from the
  // key. A lost fingerprint cannot be worked out again.
  EXPECT_NE(after->fingerprint, before->fingerprint);
  EXPECT_EQ(after->fingerprint.size(), 32U);
  EXPECT_TRUE(is_lower_hex(after->fingerprint));
  EXPECT_EQ(item(*store_, kFingerprintAccount), after->fingerprint);
}

TEST_P(DeviceFactorSoftwareTest, StoredKeyAndFingerprintAreUsedAsTheyAre) {
  ASSERT_TRUE(store_->set(kKeychainService, kSoftwareKeyAccount, kRfcStoredKey).has_value());
  // This is not 32 hex digits; a stored fingerprint is handed out without a check of its form.
  ASSERT_TRUE(store_->set(kKeychainService, kFingerprintAccount, "kept as written").has_value());
  auto h = harness();
  auto info = h.public_key();
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_EQ(info->public_key_jwk, kRfcJwk);
  EXPECT_EQ(info->fingerprint, "kept as written");
  // A known key with fixed expected signatures ties down the exact bytes, which a check by
  // verifies alone would not.
  EXPECT_EQ(h.sign(b64url(std::string_view("sample"))), b64url(unhex(kRfcSampleSignatureHex)));
  EXPECT_EQ(h.sign(b64url(std::string_view("test"))), b64url(unhex(kRfcTestSignatureHex)));
}

// A key that is present but unreadable is an error and not a reason to make a new one. Replacing
// it would give the device another identity without notice.
TEST_P(DeviceFactorSoftwareTest, BrokenStoredKeyFailsBothCommandsAndIsLeftInPlace) {
  struct Case {
    std::string stored;
    std::string want;
  };
  // The first three rows fail in the base64url step, the others in the parse after it. "MIGHAgEB"
  // decodes to 30 81 87 02 01 01: a header that announces 0x87 = 135 bytes, with three behind it.
  // Cutting four characters from the good key removes its last three bytes, so that row is too
  // short as well.
  const Case cases[] = {
      {"not base64!!", "stored key decode: Invalid symbol 32, offset 3."},
      {"MIGHAgE=", "stored key decode: Invalid padding"},
      {"MIGHAgEA==", "stored key decode: Invalid symbol 61, offset 8."},
      {"MIGHAgEB", "stored key parse: not a PKCS#8 private key"},
      {std::string(kRfcStoredKey.substr(0, kRfcStoredKey.size() - 4)), "stored key parse: not a PKCS#8 private key"},
      {"MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgya-p2EW6dRZrXCFXZ7HWk05Qw9s26JsSe4piKxIPZyGhRANCAARg_tS6JVqdMclh63TGNW1o"
       "wEm4kjth-mzmaWIuYPKftnkD_hAIuLyZpBrp6VYovGTy8bIMLX6fUXejwpTURiKZAA",
       "stored key parse: bytes after the PKCS#8 private key"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store_->set(kKeychainService, kSoftwareKeyAccount, c.stored).has_value());
    auto h = harness();
    // The second round shows that the first failure changed nothing, neither the answer nor the
    // stored item.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(h.public_key(), std::unexpected(c.want)) << c.stored;
      EXPECT_EQ(h.sign("AA"), std::unexpected(c.want)) << c.stored;
    }
    EXPECT_EQ(item(*store_, kSoftwareKeyAccount), c.stored) << "left in place";
    // Two rounds of two commands; the harness is new for each case, so the count starts from zero.
    EXPECT_EQ(h.lines.size(), 4U);
  }
  // The key comes before the fingerprint, so a broken key means that no fingerprint is made.
  EXPECT_EQ(item(*store_, kFingerprintAccount), std::nullopt);
}

// A keyring that dies while it stores an item can leave the item with an empty value. No key
// or fingerprint was ever handed out from such an item, so it counts as absent: a new key and
// a new fingerprint are made and stored over it.
TEST_P(DeviceFactorSoftwareTest, EmptyItemsCountAsAbsentAndAreMadeAgain) {
  struct Case {
    std::string_view name;
    bool empty_key;
    bool empty_fingerprint;
  };
  const Case cases[] = {{"empty key", true, false}, {"empty fingerprint", false, true}, {"both empty", true, true}};
  for (const auto& c : cases) {
    // The cases share one store, so the items of the case before are cleared. Only success is
    // asked for, since the first pass has nothing to remove.
    ASSERT_TRUE(store_->remove(kKeychainService, kSoftwareKeyAccount).has_value());
    ASSERT_TRUE(store_->remove(kKeychainService, kFingerprintAccount).has_value());
    // Whichever item is not empty gets a known value, so the checks below can tell an item that
    // was kept from one that was made again.
    const std::string_view key_value = c.empty_key ? std::string_view() : kRfcStoredKey;
    const std::string_view fingerprint_value = c.empty_fingerprint ? std::string_view() : std::string_view("kept");
    ASSERT_TRUE(store_->set(kKeychainService, kSoftwareKeyAccount, key_value).has_value());
    ASSERT_TRUE(store_->set(kKeychainService, kFingerprintAccount, fingerprint_value).has_value());

    auto h = harness();
    auto info = h.public_key();
    ASSERT_TRUE(info.has_value()) << c.name << ": " << info.error();
    const auto key = item(*store_, kSoftwareKeyAccount);
    ASSERT_TRUE(key.has_value()) << c.name;
    EXPECT_EQ(key->size(), 184U) << c.name << ": a whole key was stored over the empty item";
    if (c.empty_key) {
      // A new key has to differ from the known one, which shows that it was generated and not
      // taken from somewhere else.
      EXPECT_NE(info->public_key_jwk, kRfcJwk) << c.name;
    } else {
      EXPECT_EQ(info->public_key_jwk, kRfcJwk) << c.name;
    }
    if (c.empty_fingerprint) {
      EXPECT_EQ(info->fingerprint.size(), 32U) << c.name;
      EXPECT_TRUE(is_lower_hex(info->fingerprint)) << c.name;
    } else {
      EXPECT_EQ(info->fingerprint, "kept") << c.name;
    }
    // What was handed out has to be what is stored, or the next call would answer with another
    // fingerprint.
    EXPECT_EQ(item(*store_, kFingerprintAccount), info->fingerprint) << c.name;
    auto signed_nonce = h.sign("Y2hhbGxlbmdl");
    EXPECT_TRUE(verifies(info->public_key_jwk, bytes_of("challenge"), signature_bytes(signed_nonce))) << c.name;
    auto again = h.public_key();
    ASSERT_TRUE(again.has_value()) << c.name;
    EXPECT_EQ(again->public_key_jwk, info->public_key_jwk) << c.name << ": the new key is the one kept";
    EXPECT_EQ(again->fingerprint, info->fingerprint) << c.name;
  }
}

// Signing on an empty key item makes the key as the public key would, so both commands agree.
TEST_P(DeviceFactorSoftwareTest, SigningOnAnEmptyKeyItemMakesTheKeyThePublicKeyShows) {
  // Here signing is the first call to meet the empty item, so the key is made and stored by sign;
  // public_key then has to find that same key.
  ASSERT_TRUE(store_->set(kKeychainService, kSoftwareKeyAccount, "").has_value());
  auto h = harness();
  auto signed_nonce = h.sign("Y2hhbGxlbmdl");
  ASSERT_TRUE(signed_nonce.has_value()) << signed_nonce.error();
  auto info = h.public_key();
  ASSERT_TRUE(info.has_value()) << info.error();
  EXPECT_TRUE(verifies(info->public_key_jwk, bytes_of("challenge"), signature_bytes(signed_nonce)));
}

TEST_P(DeviceFactorSoftwareTest, BadNonceIsRefusedBeforeAnyKeyIsTouched) {
  struct Case {
    std::string_view nonce;
    std::string_view want;
  };
  // Padding is refused even where it would be correct, and '+' (43) and '/' (47) belong to the
  // other base64 alphabet. "AB" carries 12 bits for one byte, and the 4 left over must be zero,
  // but 'B' is 000001. A single character holds 6 bits, too few for a byte.
  const Case cases[] = {
      {"AAA=", "bad nonce: Invalid padding"},
      {"AA==", "bad nonce: Invalid padding"},
      {"ab+/", "bad nonce: Invalid symbol 43, offset 2."},
      {"abc/", "bad nonce: Invalid symbol 47, offset 3."},
      {"AB", "bad nonce: Invalid last symbol 66, offset 1."},
      {"A", "bad nonce: Invalid input length: 1"},
      {"AAAA A", "bad nonce: Invalid symbol 32, offset 4."},
  };
  kf_platform::InMemoryEnclave enclave;
  // The casts give the two enclaves one pointer type, which the braced list needs. Both have to
  // behave alike, because the nonce is decoded before a key is looked for.
  for (kf_platform::Enclave* key_store : {static_cast<kf_platform::Enclave*>(&enclave_), static_cast<kf_platform::Enclave*>(&enclave)}) {
    Harness h{*store_, *key_store, {}};
    for (const auto& c : cases) EXPECT_EQ(h.sign(c.nonce), std::unexpected(std::string(c.want))) << c.nonce;
    // The unavailable enclave would have left a line if it had been asked for a key.
    EXPECT_TRUE(h.lines.empty());
  }
  EXPECT_EQ(enclave.created_keys(), 0U);
  EXPECT_EQ(item(*store_, kSoftwareKeyAccount), std::nullopt);
}

// The parameter doubles as the test's name suffix, so a new value has to be made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Stores, DeviceFactorSoftwareTest, ::testing::Values("memory", "directory"),
                         [](const auto& info) { return info.param; });

// ---- credential-store failures on the software path ----

TEST(DeviceFactorStoreFailureTest, UnavailableStoreFailsBothCommandsWithItsText) {
  auto store = kf_platform::make_unavailable_secret_store();
  // The expected text is taken from the store itself, since its reason is not fixed here; the next
  // line checks only the beginning.
  const std::string want = store->get(kKeychainService, kSoftwareKeyAccount).error().message();
  ASSERT_TRUE(want.starts_with("Couldn't access platform secure storage: ")) << want;
  kf_platform::UnavailableEnclave enclave;
  Harness h{*store, enclave, {}};
  EXPECT_EQ(h.public_key(), std::unexpected(want));
  EXPECT_EQ(h.sign("AA"), std::unexpected(want));
  // The enclave is tried before the store, so each of the two calls leaves its line although both
  // fail.
  EXPECT_EQ(h.lines.size(), 2U);
}

// Only writes fail, so reading shows that no key exists and one is generated. It is then dropped
// with an error: a key used without being stored would be gone at the next call, and its
// signatures would match no key shown later.
TEST(DeviceFactorStoreFailureTest, KeyThatCannotBeStoredIsNotUsed) {
  AccountFailingStore store(std::string(kSoftwareKeyAccount), SecretStoreError::platform_failure("disk full"),
                            AccountFailingStore::Fails::Writes);
  kf_platform::UnavailableEnclave enclave;
  Harness h{store, enclave, {}};
  const auto want = std::unexpected(std::string("Platform secure storage failure: disk full"));
  EXPECT_EQ(h.public_key(), want);
  EXPECT_EQ(h.sign("AA"), want);
  EXPECT_EQ(item(store, kSoftwareKeyAccount), std::nullopt);
  EXPECT_EQ(item(store, kFingerprintAccount), std::nullopt);
}

TEST(DeviceFactorStoreFailureTest, FingerprintThatCannotBeStoredFailsThePublicKey) {
  AccountFailingStore store(std::string(kFingerprintAccount), SecretStoreError::platform_failure("disk full"),
                            AccountFailingStore::Fails::Writes);
  kf_platform::UnavailableEnclave enclave;
  Harness h{store, enclave, {}};
  EXPECT_EQ(h.public_key(), std::unexpected(std::string("Platform secure storage failure: disk full")));
  // The key from the failed call stays and is used from then on, which is why signing works right
  // after.
  EXPECT_TRUE(item(store, kSoftwareKeyAccount).has_value()) << "the key was stored before the fingerprint";
  EXPECT_TRUE(h.sign("AA").has_value());
}

// A store that answers a write as done but keeps an empty value in its place, as a keyring
// that dies during the write may. What it did not keep is never handed out: the command fails,
// and the next call on a store that keeps its items makes the key and fingerprint again.
class EmptyingStore final : public kf_platform::SecretStore {
 public:
  std::unique_ptr<kf_platform::SecretStore> inner = kf_platform::make_memory_secret_store();
  std::string emptied_account;  // writes to this account keep an empty value

 protected:
  std::expected<std::optional<kf_core::util::SecretBuffer>, SecretStoreError> read(std::string_view service,
                                                                                  std::string_view account) override {
    return inner->get(service, account);
  }
  std::expected<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                              std::string_view value) override {
    // The caller gets the inner store's success either way, so the lost value can be noticed only
    // by reading the item back.
    return inner->set(service, account, account == emptied_account ? std::string_view() : value);
  }
  std::expected<bool, SecretStoreError> erase(std::string_view service, std::string_view account) override {
    return inner->remove(service, account);
  }
};

TEST(DeviceFactorStoreFailureTest, ItemTheStoreDidNotKeepIsNeverHandedOut) {
  const auto want = std::unexpected(std::string("Platform secure storage failure: the stored item did not keep its value"));
  // Each of the two items is lost in turn, with a new store for each pass.
  for (const auto account : {kSoftwareKeyAccount, kFingerprintAccount}) {
    EmptyingStore store;
    store.emptied_account = std::string(account);
    kf_platform::UnavailableEnclave enclave;
    Harness h{store, enclave, {}};
    EXPECT_EQ(h.public_key(), want) << account;
    // With the fingerprint emptied the key is stored whole and signing does not need the
    // fingerprint, so sign is expected to fail only in the key's pass.
    if (account == kSoftwareKeyAccount) {
      EXPECT_EQ(h.sign("AA"), want) << account;
    }

    // From here on the store keeps what it is given. The empty item left by the failed call counts
    // as absent and is written again.
    store.emptied_account.clear();
    auto info = h.public_key();
    ASSERT_TRUE(info.has_value()) << account << ": " << info.error();
    EXPECT_EQ(item(store, kFingerprintAccount), info->fingerprint) << account;
    auto signed_nonce = h.sign("AA");
    // The nonce "AA" decodes to a single zero byte, which is the message to verify.
    EXPECT_TRUE(verifies(info->public_key_jwk, std::vector<std::uint8_t>{0}, signature_bytes(signed_nonce))) << account;
  }
}

// The in-memory enclave supplies the key, so the fingerprint is the only item this test needs in
// the store and the only one it damages.
TEST(DeviceFactorStoreFailureTest, NonUtf8ItemIsTheStoresEncodingError) {
  TempDir dir;
  auto store = kf_platform::make_file_secret_store(dir.path());
  ASSERT_TRUE(store.has_value());
  kf_platform::InMemoryEnclave enclave;
  Harness h{**store, enclave, {}};
  ASSERT_TRUE(h.public_key().has_value());
  // Overwrite the fingerprint's file content with bytes that are not UTF-8.
  const auto want_fingerprint = item(**store, kFingerprintAccount);
  // The file is found by its content, so the test does not depend on how the store names its
  // files.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    // The lambda closes the input stream before the same file is opened for writing below.
    std::string content = [&] {
      std::ifstream in(entry.path(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    if (content.find(*want_fingerprint) == std::string::npos) continue;
    // The bytes 0xFF and 0xFE do not occur in UTF-8. Two characters are exchanged for two bytes,
    // so the length stays the same.
    content.replace(content.find(*want_fingerprint), 2, "\xff\xfe");
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the store reads them.
    std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << content;
  }
  EXPECT_EQ(h.public_key(), std::unexpected(std::string("Data is not UTF-8 encoded")));
}

// The same on the real keyring: items left with an empty value (as a daemon that dies while it
// stores them leaves them) are made again, and the new ones are what later calls find.
TEST(DeviceFactorKeyringTest, EmptyItemsOnTheRealKeyringAreMadeAgain) {
  // The body runs with a keyring made for the test, so the empty items do not touch the keyring of
  // the user who runs it.
  kf_test::run_in(kf_test::ChildEnv::PrivateKeyring, [] {
    auto store = kf_platform::make_secret_service_store({std::chrono::milliseconds(5000)});
    ASSERT_TRUE(store->set(kKeychainService, kSoftwareKeyAccount, "").has_value());
    ASSERT_TRUE(store->set(kKeychainService, kFingerprintAccount, "").has_value());
    // A null enclave leads straight to the software key, and no diagnostic line is written.
    auto info = device_factor_public_key(Deps{*store, nullptr});
    ASSERT_TRUE(info.has_value()) << info.error().message();
    EXPECT_EQ(info->fingerprint.size(), 32U);
    EXPECT_EQ(item(*store, kFingerprintAccount), info->fingerprint);
    auto again = device_factor_public_key(Deps{*store, nullptr});
    ASSERT_TRUE(again.has_value()) << again.error().message();
    EXPECT_EQ(again->public_key_jwk, info->public_key_jwk);
    EXPECT_EQ(again->fingerprint, info->fingerprint);
    auto signature = device_factor_sign(Deps{*store, nullptr}, "AA");
    ASSERT_TRUE(signature.has_value()) << signature.error().message();
    // The answer is moved from here, so `signature` must not be read after this line.
    EXPECT_TRUE(verifies(info->public_key_jwk, std::vector<std::uint8_t>{0}, signature_bytes(as_page_sees(std::move(signature)))));
  });
}

// ---- the answer's JSON form and the standard-error line ----

TEST(DeviceFactorJsonTest, DeviceKeyInfoMembersInTheirOrder) {
  // ordered_json keeps the members in the order they were added, where the plain json type would
  // sort them by name. The JWK is a string that holds JSON and not a nested object, hence the
  // escaped quotes in the expected text.
  nlohmann::ordered_json value = DeviceKeyInfo{std::string(kRfcJwk), "desktop", "00112233445566778899aabbccddeeff", true};
  EXPECT_EQ(value.dump(),
            R"({"publicKeyJwk":"{\"kty\":\"EC\",\"crv\":\"P-256\",\"x\":\"YP7UuiVanTHJYet0xjVtaMBJuJI7Yfps5mliLmDyn7Y\",)"
            R"(\"y\":\"eQP-EAi4vJmkGunpVii8ZPLxsgwtfp9Rd6PClNRGIpk\"}","kind":"desktop",)"
            R"("fingerprint":"00112233445566778899aabbccddeeff","hardwareBacked":true})");
}

TEST(DeviceFactorDiagnosticsTest, DefaultSinkWritesOneLineToStandardError) {
  auto store = kf_platform::make_memory_secret_store();
  kf_platform::UnavailableEnclave enclave;
  ::testing::internal::CaptureStderr();
  // Deps is given no sink here, so its default one is used; that one adds the line break itself.
  auto info = device_factor_public_key(Deps{*store, &enclave});
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(written, std::string(kNoEnclaveLine) + "\n");
}

// Having no enclave and having an unavailable one lead to the same software key, but only the
// second is tried and reported.
TEST(DeviceFactorDiagnosticsTest, WithoutAnEnclaveTheSoftwareKeyComesWithoutALine) {
  auto store = kf_platform::make_memory_secret_store();
  ::testing::internal::CaptureStderr();
  auto info = device_factor_public_key(Deps{*store, nullptr});
  auto signature = device_factor_sign(Deps{*store, nullptr}, "AA");
  const std::string written = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(info.has_value()) << info.error().message();
  EXPECT_FALSE(info->hardware_backed);
  EXPECT_TRUE(signature.has_value()) << signature.error().message();
  EXPECT_EQ(written, "");
}

}  // namespace
}  // namespace kelpforge_app_lib::device_factor
