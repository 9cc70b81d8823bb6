/*
 * Runs whole identity loads against a scripted keychain and a fallback file in a temporary folder,
 * and checks which identity comes out, what both stores hold afterwards and what was logged. A
 * load tries the keychain, then the file, and mints a new identity when neither gives a usable
 * one; the result is written back to the stores. Tests usually load once to get a real record,
 * edit or delete it in one store, and load again through the same storage, so the order of these
 * steps decides what the second load can find. The last two tests need no store and check minting
 * and hashing directly.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "identity_test_support.hpp"
#include "kf_test/scoped_env.hpp"
#include "kelpforge_rdp_session/identity/account.hpp"
#include "kelpforge_rdp_session/identity/bundle_hash_hex.hpp"
#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kelpforge_rdp_session/identity/keystore.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_core/util/base64.hpp"
#include "kf_core/util/json.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

namespace fs = std::filesystem;
namespace json = kf_core::util::json;
using namespace std::chrono_literals;
using testing::EventRecorder;
using testing::identity_text;
using testing::kAccount;
using testing::TempDir;
using testing::TestStorage;
using Level = kf_core::log::Level;

// Loading with this scope must give the account kAccount, because the helpers below look up the
// stored records under that name.
constexpr std::string_view kScope = "ai.kelpforge.app";
class IdentityLoadOrGenerate : public ::testing::Test {
 protected:
  TempDir temp;
  TestStorage t{temp.path()};
  // Only the path is worked out here, from temp, which must be declared earlier; the file itself
  // appears with the first successful load.
  fs::path file = temp.path() / "Kelpforge" / fallback_file_name(kAccount);

  // Every call goes through the same storage, so a second load in a test sees what the first one
  // stored and any failure switched on in between.
  std::expected<LocalIdentity, api::SessionError> load() { return LocalIdentity::load_or_generate(kScope, t.storage); }

  std::optional<std::string> keychain_value() const { return t.keychain->value("kelpforge-rdp", kAccount); }

  // The record in the Keychain as a JSON value.
  json::Value keychain_json() const {
    // A missing item is read as the JSON value null, so a comparison against a real record fails
    // normally instead of dereferencing an empty optional.
    auto value = json::parse_strict(keychain_value().value_or("null"));
    EXPECT_TRUE(value.has_value());
    return value ? *value : json::Value();
  }

  // Returns nothing both for a missing file and for one that fails to load, but only the second
  // also fails the test. An ASSERT would not compile here, as it returns without a value, hence
  // the explicit check after the EXPECT.
  std::optional<PersistedIdentity> file_record() const {
    auto loaded = load_from_file(t.storage.fallback, kAccount);
    EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
    if (!loaded || !*loaded) return std::nullopt;
    // Moves the record out through both the expected and the optional around it.
    return std::move(**loaded);
  }

  // A stored identity (Keychain and file) that the test then edits: its JSON value.
  json::Value stored_identity_json() {
    // Mints only when the stores are empty; later in a test it returns the identity already
    // stored, so a loop over cases starts each pass from what the previous pass left.
    auto first = load();
    EXPECT_TRUE(first.has_value());
    return keychain_json();
  }
  // Writes to the keychain alone. The fallback file keeps the unedited record of the last load, so
  // these tests also show that a damaged keychain record is not quietly replaced by the copy in
  // the file.
  void put_keychain(const json::Value& record) { t.keychain->put("kelpforge-rdp", kAccount, json::dump(record)); }
};

// Holds for an identity that was just minted and never rotated: one bundle in the chain, equal to
// the current one, and no signature by a predecessor because there is none.
void expect_fresh_shape(const LocalIdentity& identity) {
  const auto hash = identity.pubkey_hash_hex();
  // 64 hex digits are 32 bytes of hash; the next check also rules out uppercase digits.
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos) << hash;
  const auto [from, until] = identity.validity_window();
  // 63,072,000 seconds are 730 days of 86,400 seconds.
  EXPECT_EQ(until - from, 63'072'000u);
  EXPECT_EQ(identity.alg_ids(), (std::pair<std::string, std::string>{"X25519+ML-KEM-768", "Ed25519+ML-DSA-65"}));
  const auto chain = identity.chain();
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0], identity.current_bundle());
  EXPECT_EQ(identity.current_bundle().version, 1u);
  EXPECT_FALSE(identity.current_bundle().signature_by_previous.has_value());
  // Hybrid public keys are the two parts together: 1184 bytes for ML-KEM-768 plus 32 for X25519
  // make 1216, and 1952 bytes for ML-DSA-65 plus 32 for Ed25519 make 1984.
  EXPECT_EQ(identity.current_bundle().public_key_kem.size(), 1216u);
  EXPECT_EQ(identity.current_bundle().public_key_sig.size(), 1984u);
}

TEST_F(IdentityLoadOrGenerate, FirstCallMintsAndStoresLaterCallsKeepTheHash) {
  EventRecorder events;
  // Taken before the load, so the start of the validity window cannot lie earlier unless the clock
  // is set back.
  const auto before = unix_now();
  auto first = load();
  ASSERT_TRUE(first.has_value()) << first.error().message();
  expect_fresh_shape(*first);
  EXPECT_EQ(first->account(), kAccount);
  EXPECT_GE(first->validity_window().first, before);
  // Minting into empty stores logs nothing: a missing keychain item and a missing file are normal
  // on a first start.
  EXPECT_TRUE(events.events().empty());

  // Both stores hold the record, written as a current record with one history entry.
  const auto record = keychain_json();
  EXPECT_EQ(record["v"], 2);
  EXPECT_EQ(record["rotation_history"].size(), 1u);
  EXPECT_EQ(record["rotation_history"][0]["hash_hex"], first->pubkey_hash_hex());
  // Base64 turns 3 bytes into 4 characters, so 128 characters are the 96 bytes of KEM secret, and
  // 88 characters, padding included, are the 64 bytes of signature secret. Other lengths are
  // refused on load.
  EXPECT_EQ(record["kem_sk_b64"].get<std::string>().size(), 128u);
  EXPECT_EQ(record["sig_sk_b64"].get<std::string>().size(), 88u);
  auto in_file = file_record();
  ASSERT_TRUE(in_file.has_value());
  // Compares the complete text, so the two stores must agree down to member order and formatting.
  EXPECT_EQ(in_file->to_json().view(), *keychain_value());

  // The second pass loads what the first pass wrote back, which shows that a rewritten record is
  // as good as the minted one.
  for (int i = 0; i < 2; ++i) {
    events.clear();
    auto again = load();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->pubkey_hash_hex(), first->pubkey_hash_hex());
    EXPECT_EQ(again->current_bundle(), first->current_bundle());
    EXPECT_EQ(keychain_json(), record);  // the same keys stored again
    EXPECT_EQ(events.messages(), (std::vector<std::string>{"rdp identity: loaded from OS keystore",
                                                           "rdp identity: loaded with stable pubkey_hash"}));
  }
  // Every call reads and then writes the Keychain.
  EXPECT_EQ(t.keychain->calls(), (std::vector<std::string>{"get " + kAccount, "set " + kAccount, "get " + kAccount,
                                                           "set " + kAccount, "get " + kAccount, "set " + kAccount}));
}

TEST_F(IdentityLoadOrGenerate, KeychainItemGoneIsRestoredFromTheFile) {
  auto first = load();
  ASSERT_TRUE(first.has_value());
  // Copied before the deletion; the restored item must match this text exactly, not just carry the
  // same hash.
  const auto stored = *keychain_value();
  ASSERT_TRUE(delete_from_keystore(t.storage, kAccount).has_value());

  // Created after the setup, so the messages of the first load and the deletion stay out of the
  // comparison.
  EventRecorder events;
  auto restored = load();
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(restored->pubkey_hash_hex(), first->pubkey_hash_hex());
  EXPECT_EQ(keychain_value(), stored);
  EXPECT_EQ(events.messages(), (std::vector<std::string>{"rdp identity: loaded from encrypted-file fallback",
                                                         "rdp identity: loaded with stable pubkey_hash"}));
}

TEST_F(IdentityLoadOrGenerate, UnreadableKeychainFallsBackToTheFile) {
  auto first = load();
  ASSERT_TRUE(first.has_value());
  // The item is still there and writes still work; only reading is refused, so the load has to
  // find the identity in the file.
  t.keychain->fail_read = true;

  EventRecorder events;
  auto restored = load();
  ASSERT_TRUE(restored.has_value()) << restored.error().message();
  EXPECT_EQ(restored->pubkey_hash_hex(), first->pubkey_hash_hex());
  const auto recorded = events.events();
  // A refused read is a warning and not an error for the caller; the two lines after it are the
  // same as for a restore after a missing item.
  ASSERT_EQ(recorded.size(), 3u);
  EXPECT_EQ(recorded[0].level, Level::Warn);
  EXPECT_EQ(recorded[0].message, "rdp identity: keystore read failed; falling back to file");
  EXPECT_EQ(recorded[0].fields.at("error"),
            "keystore read: Couldn't access platform secure storage: keyring is locked");
  EXPECT_EQ(recorded[1].message, "rdp identity: loaded from encrypted-file fallback");
  EXPECT_EQ(recorded[1].level, Level::Info);
  EXPECT_EQ(recorded[2].message, "rdp identity: loaded with stable pubkey_hash");
}

TEST_F(IdentityLoadOrGenerate, KeychainValueNotJsonAndNoFileMintsANewIdentity) {
  // No load has run yet, so there is no file to fall back to and the broken value is the only
  // thing stored.
  t.keychain->put("kelpforge-rdp", kAccount, "{not json");
  EventRecorder events;
  auto identity = load();
  ASSERT_TRUE(identity.has_value()) << identity.error().message();
  expect_fresh_shape(*identity);
  const auto recorded = events.events();
  // Just the keychain problem is logged; that the file does not exist gets no line of its own.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].message, "rdp identity: keystore read failed; falling back to file");
  // The brace and the n are acceptable so far, so the parser stops at the o, byte 3 counted from
  // 1.
  EXPECT_TRUE(recorded[0].fields.at("error").starts_with("keystore parse: syntax error at byte 3: "))
      << recorded[0].fields.at("error");
  // The new identity replaced the broken value.
  EXPECT_EQ(keychain_json()["rotation_history"][0]["hash_hex"], identity->pubkey_hash_hex());
}

// A file that cannot be read or opened is warned about, kept aside and replaced (both stores
// then hold the new identity).
TEST_F(IdentityLoadOrGenerate, UnreadableFileIsKeptAsideBeforeANewIdentity) {
  // One way to spoil the stored file: damage gets the data folder, and error is the beginning of
  // the text expected in the log.
  struct Case {
    std::string_view name;
    std::function<void(const fs::path& dir)> damage;
    std::string_view error;
  };
  const Case cases[] = {
      {"not JSON", [&](const fs::path&) { testing::write_file(file, "{\"account\": \"pq-"); }, "file decode: "},
      {"sealed under another salt",
       [](const fs::path& dir) { testing::write_file(dir / "rdp-identity.salt", std::string(32, 'z')); },
       "file decrypt failed"},
      {"ciphertext altered",
       [&](const fs::path&) {
         auto text = testing::read_file(file);
         // The searched text is 19 characters long, so adding 20 lands on the second character of
         // the base64 value. This relies on the file being written with one space after the colon.
         const auto at = text.find("\"ciphertext_b64\": \"") + 20;
         // Swapping A and B always changes the character and leaves valid base64, so the failure
         // comes from decrypting and not from decoding.
         text[at] = text[at] == 'A' ? 'B' : 'A';
         testing::write_file(file, text);
       },
       "file decrypt failed"},
  };
  const fs::path dir = temp.path() / "Kelpforge";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file, the salt and anything set aside by the previous case. The keychain is not
    // cleared, so from the second case on the next load takes its identity from there and writes
    // the file anew.
    fs::remove_all(dir);
    auto first = load();
    ASSERT_TRUE(first.has_value());
    // Without this the load would find the identity in the keychain and would not need the damaged
    // file.
    ASSERT_TRUE(delete_from_keystore(t.storage, kAccount).has_value());
    c.damage(dir);
    // Read after the damage. With the exchanged salt the file itself is unchanged, yet it has to
    // be set aside all the same.
    const std::string damaged = testing::read_file(file);

    EventRecorder events;
    auto replaced = load();
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
    // The old identity existed only in the damaged file, so a new hash shows that a fresh one was
    // minted.
    EXPECT_NE(replaced->pubkey_hash_hex(), first->pubkey_hash_hex());

    // One line says why and where the old file went; the old file lies beside the new one,
    // byte for byte as it was.
    const auto recorded = events.events();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].message, "rdp identity: file read failed");
    EXPECT_TRUE(recorded[0].fields.at("error").starts_with(c.error)) << recorded[0].fields.at("error");
    const fs::path kept = recorded[0].fields.at("kept_as");
    EXPECT_EQ(kept.parent_path(), dir);
    const std::string prefix = fallback_file_name(kAccount) + ".unreadable-";
    EXPECT_TRUE(kept.filename().string().starts_with(prefix)) << kept;
    EXPECT_EQ(kept.filename().string().size(), prefix.size() + 16) << kept;  // YYYYMMDDTHHMMSSZ
    EXPECT_EQ(testing::read_file(kept), damaged);
    EXPECT_EQ(testing::mode_of(kept), 0600u);
    auto in_file = file_record();
    ASSERT_TRUE(in_file.has_value());
    EXPECT_EQ(in_file->rotation_history.at(0).hash_hex, replaced->pubkey_hash_hex());
  }
}

TEST_F(IdentityLoadOrGenerate, FileOfAnotherAccountOrMissingKeyIsNotSetAside) {
  auto first = load();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(delete_from_keystore(t.storage, kAccount).has_value());
  // No machine id: the file cannot be opened, but nothing is wrong with the file itself.
  IdentityStorage blind = t.storage;
  // Replaced in the copy only. The file and its salt are intact and become readable again once the
  // machine id is back, which is why the file must not be renamed.
  blind.fallback.machine_id = []() -> std::expected<std::string, std::string> { return std::unexpected("gone"); };
  EventRecorder events;
  auto loaded = LocalIdentity::load_or_generate(kScope, blind);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  const auto recorded = events.events();
  // Only the first event is pinned; further ones are allowed, because this storage still has no
  // machine id when the result is saved.
  ASSERT_GE(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].message, "rdp identity: file read failed");
  EXPECT_EQ(recorded[0].fields.count("kept_as"), 0u);
  // The log field alone would not prove it, so the folder is searched for a renamed file as well.
  for (const auto& entry : fs::directory_iterator(temp.path() / "Kelpforge")) {
    EXPECT_EQ(entry.path().filename().string().find(".unreadable-"), std::string::npos) << entry.path();
  }
}

TEST_F(IdentityLoadOrGenerate, DataFolderOfAnotherUserOrOpenToOthersIsRefused) {
  // Another user plants a fallback file and salt (of an identity they know) in the folder.
  const fs::path dir = temp.path() / "Kelpforge";
  // Kept outside the block: the planter's storage and its keychain end there, while the file and
  // the salt stay in the folder. The identity could then reach a later load only through the file.
  std::string planted_hash;
  {
    TestStorage planter{temp.path()};
    auto planted = LocalIdentity::load_or_generate(kScope, planter.storage);
    ASSERT_TRUE(planted.has_value());
    planted_hash = planted->pubkey_hash_hex();
  }
  const std::string planted_file = testing::read_file(file);

  // The fault is the last part of the message; the text before it names the folder and is put
  // together in the loop.
  struct Case {
    std::string_view name;
    mode_t mode;
    bool foreign_owner;
    std::string_view fault;
  };
  const Case cases[] = {
      {"open to all", 0777, false, "is writable by group or others"},
      {"group-writable", 0770, false, "is writable by group or others"},
      {"another user's", 0700, true, "belongs to another user"},
  };
  // The identity lock moves to the user's lock folder in the home: a home of the test's own.
  fs::create_directories(temp.path() / "home");
  // Set explicitly, because the mode of a newly created directory depends on the umask, and a home
  // open to the group would make the load fail at the lock.
  ASSERT_EQ(::chmod((temp.path() / "home").c_str(), 0700), 0);
  // Has to live through the whole loop, as each load looks up the home folder through HOME for its
  // lock.
  const kf_test::ScopedEnv home("HOME", (temp.path() / "home").string());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    // A new storage with an empty keychain for each case, so no identity from an earlier case can
    // be found.
    TestStorage mine{temp.path()};
    // The folder's owner as the check sees it: this test's user, or another one.
    if (c.foreign_owner) mine.storage.fallback.user = ::geteuid() + 1;
    const std::string want = "unsafe data folder: " + dir.string() + " " + std::string(c.fault);

    auto folder = fallback_dir(mine.storage.fallback);
    ASSERT_FALSE(folder.has_value());
    EXPECT_EQ(identity_text(folder.error()), want);

    // With a Keychain the identity lives there alone: the planted one is never taken.
    auto loaded = LocalIdentity::load_or_generate(kScope, mine.storage);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
    EXPECT_NE(loaded->pubkey_hash_hex(), planted_hash);
    EXPECT_EQ(testing::read_file(file), planted_file) << "nothing is written there either";

    // Without one the load fails with the folder's fault.
    TestStorage no_keychain{temp.path()};
    // Passes the same expected user on, or the folder would be accepted in the case of the foreign
    // owner.
    no_keychain.storage.fallback.user = mine.storage.fallback.user;
    // With both reading and writing refused, the file is the only store left, and a refused folder
    // then becomes the load's own error instead of being passed over.
    no_keychain.keychain->fail_read = true;
    no_keychain.keychain->fail_write = true;
    auto failed = LocalIdentity::load_or_generate(kScope, no_keychain.storage);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(identity_text(failed.error()), "identity persistence: identity error: " + want);
  }
  ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
}

TEST_F(IdentityLoadOrGenerate, LegacyRecordsAreDeletedAndReplaced) {
  struct Case {
    std::string name;
    std::optional<int> v;  // none: no "v" member
  };
  for (const auto& c : {Case{"v1", 1}, Case{"no v", std::nullopt}, Case{"v0", 0}}) {
    SCOPED_TRACE(c.name);
    auto record = stored_identity_json();
    const std::string old_hash = record["rotation_history"][0]["hash_hex"];
    if (c.v) {
      record["v"] = *c.v;
    } else {
      // Removes the member entirely, which is a different input from a 0 stored in it.
      record.erase("v");
    }
    put_keychain(record);

    EventRecorder events;
    // The setup already made calls, so the comparison below starts at this position of the list.
    const auto calls_before = t.keychain->calls().size();
    auto identity = load();
    ASSERT_TRUE(identity.has_value()) << identity.error().message();
    // The file still holds the unedited record with the old hash. A different hash shows that a
    // legacy record leads to a new identity and not to a restore from the file.
    EXPECT_NE(identity->pubkey_hash_hex(), old_hash);
    expect_fresh_shape(*identity);

    const auto recorded = events.events();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].message, "rdp identity: loaded from OS keystore");
    EXPECT_EQ(recorded[1].level, Level::Warn);
    EXPECT_EQ(recorded[1].message, "rdp identity: legacy (pre-v2) envelope found; deleting and minting fresh");
    // A record without a version is reported as version 1, while a stored 0 is reported as 0.
    EXPECT_EQ(recorded[1].fields, (std::map<std::string, std::string>{{"prior_version", std::to_string(c.v.value_or(1))}}));
    // Read, delete, then store the new identity.
    const auto calls = t.keychain->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(calls_before), calls.end()),
              (std::vector<std::string>{"get " + kAccount, "remove " + kAccount, "set " + kAccount}));
    EXPECT_EQ(keychain_json()["v"], 2);
    EXPECT_EQ(file_record()->rotation_history.at(0).hash_hex, identity->pubkey_hash_hex());
  }
}

TEST_F(IdentityLoadOrGenerate, CurrentRecordWithoutBothSecretsIsReplaced) {
  for (const auto* key : {"sig_sk_b64", "kem_sk_b64"}) {
    SCOPED_TRACE(key);
    auto record = stored_identity_json();
    const std::string old_hash = record["rotation_history"][0]["hash_hex"];
    // One empty secret is enough to give up the record, even though the other one and the whole
    // chain are intact.
    record[key] = "";
    put_keychain(record);

    EventRecorder events;
    auto identity = load();
    ASSERT_TRUE(identity.has_value());
    EXPECT_NE(identity->pubkey_hash_hex(), old_hash);
    EXPECT_EQ(events.messages(), (std::vector<std::string>{"rdp identity: loaded from OS keystore",
                                                           "rdp identity: v2 envelope missing secrets; treating as fresh"}));
  }
  // An absent member counts as empty.
  auto record = stored_identity_json();
  record.erase("sig_sk_b64");
  put_keychain(record);
  EventRecorder events;
  ASSERT_TRUE(load().has_value());
  EXPECT_EQ(events.messages().at(1), "rdp identity: v2 envelope missing secrets; treating as fresh");
}

// Unlike an empty secret, a secret that is present but malformed makes the load fail. Nothing is
// minted and neither store is changed, so the record is still there for a later attempt.
TEST_F(IdentityLoadOrGenerate, RecordsThatCannotBeRestoredFailAndStay) {
  auto base = stored_identity_json();
  // Copies the good record and changes one member, so each case has exactly one fault and its
  // error cannot come from another.
  auto with = [&](const char* key, json::Value value) {
    auto record = base;
    record[key] = std::move(value);
    return record;
  };
  struct Case {
    json::Value record;
    std::string error;
  };
  // The KEM secret is tried one byte short and one byte long of 96. In the text cases, 42 is the
  // code of the asterisk at offset 1, five characters can never be complete base64, and three
  // characters lack their one padding sign.
  const std::vector<Case> cases = {
      {with("chain", json::Value::array()), "persisted chain is empty"},
      {with("kem_sk_b64", kf_core::util::base64_encode(std::string(95, 'k'))),
       "kem sk parse: invalid key encoding: kem secret blob length mismatch: expected 96, got 95"},
      {with("kem_sk_b64", kf_core::util::base64_encode(std::string(97, 'k'))),
       "kem sk parse: invalid key encoding: kem secret blob length mismatch: expected 96, got 97"},
      {with("sig_sk_b64", kf_core::util::base64_encode(std::string(63, 's'))),
       "sig sk parse: invalid key encoding: sig secret blob length mismatch: expected 64, got 63"},
      {with("kem_sk_b64", "a*b="), "kem sk b64: Invalid symbol 42, offset 1."},
      {with("sig_sk_b64", "AAAAA"), "sig sk b64: Invalid input length: 5"},
      {with("kem_sk_b64", "AAA"), "kem sk b64: Invalid padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    put_keychain(c.record);
    const auto stored = keychain_value();
    const auto file_before = testing::read_file(file);
    // The second attempt meets the same stored record; it would give another result if the first
    // failure had written or deleted anything.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto identity = load();
      ASSERT_FALSE(identity.has_value());
      EXPECT_TRUE(identity.error().is<api::SessionError::Identity>());
      EXPECT_EQ(identity_text(identity.error()), c.error);
      EXPECT_EQ(identity.error().message(), "identity error: " + c.error);
      EXPECT_EQ(keychain_value(), stored);
      // The file holds the good record of the setup load, so this also shows that the load did not
      // turn to it or overwrite it.
      EXPECT_EQ(testing::read_file(file), file_before);
    }
  }
}

TEST_F(IdentityLoadOrGenerate, ChainTailDifferentFromBundleIsRepaired) {
  auto record = stored_identity_json();
  const auto tail = record["chain"][0];
  // Changes the bundle alone, so it no longer equals the last chain entry; the empty history below
  // lets the test see that it is rebuilt.
  record["bundle"]["valid_until"] = 1;
  record["rotation_history"] = json::Value::array();
  put_keychain(record);

  EventRecorder events;
  auto identity = load();
  ASSERT_TRUE(identity.has_value()) << identity.error().message();
  EXPECT_EQ(events.messages(),
            (std::vector<std::string>{"rdp identity: loaded from OS keystore",
                                      "rdp identity: persisted chain tail does not match current bundle \u2014 using chain tail",
                                      "rdp identity: loaded with stable pubkey_hash"}));
  EXPECT_EQ(events.events()[1].level, Level::Warn);
  const auto repaired = keychain_json();
  // The chain wins over the bundle: the altered end time of 1 is gone and the stored record is
  // corrected, not just the identity in memory.
  EXPECT_EQ(repaired["bundle"], tail);
  EXPECT_EQ(repaired["rotation_history"].size(), 1u);
  EXPECT_EQ(identity->pubkey_hash_hex(), repaired["rotation_history"][0]["hash_hex"]);
}

TEST_F(IdentityLoadOrGenerate, LongerChainIsKeptWithItsHistoryRebuilt) {
  auto record = stored_identity_json();
  // An older bundle in front, and a signature by it on the current one.
  auto older = record["chain"][0];
  older["valid_from"] = 1000;
  older["valid_until"] = 2000;
  record["chain"][0]["signature_by_previous"] = json::Value::array({1, 2, 3});
  record["chain"] = json::Value::array({older, record["chain"][0]});
  // Must equal the last chain entry, or the load would take the repair path for a mismatched tail.
  record["bundle"] = record["chain"][1];
  // A history that fits nothing: one entry for two bundles, with index 7 and an invented hash. Any
  // part of it left after the load would fail the checks below.
  record["rotation_history"] = json::Value::parse(
      R"([{"chain_index":7,"hash_hex":"stale","valid_from":0,"valid_until":0,"public_key_sig":"x"}])");
  put_keychain(record);

  auto identity = load();
  ASSERT_TRUE(identity.has_value()) << identity.error().message();
  ASSERT_EQ(identity->chain().size(), 2u);
  EXPECT_EQ(identity->current_bundle().signature_by_previous, (std::vector<std::uint8_t>{1, 2, 3}));
  const auto stored = keychain_json();
  ASSERT_EQ(stored["rotation_history"].size(), 2u);
  // Each entry is compared with values worked out from the chain bundle at the same position,
  // which is how the history has to be derived.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(stored["rotation_history"][i]["chain_index"], i);
    auto bundle = IdentityBundle::from_json_value(stored["chain"][i]);
    ASSERT_TRUE(bundle.has_value());
    EXPECT_EQ(stored["rotation_history"][i]["hash_hex"], *pubkey_hash_hex(*bundle));
    EXPECT_EQ(stored["rotation_history"][i]["valid_from"], bundle->valid_from);
  }
  EXPECT_EQ(stored["rotation_history"][0]["valid_from"], 1000);
  // The previous-bundle signature does not change the hash.
  auto unsigned_bundle = identity->current_bundle();
  unsigned_bundle.signature_by_previous.reset();
  EXPECT_EQ(identity->pubkey_hash_hex(), *pubkey_hash_hex(unsigned_bundle));
}

TEST_F(IdentityLoadOrGenerate, SecretKeysSurviveTheRoundTrip) {
  auto first = load();
  ASSERT_TRUE(first.has_value());
  const auto stored = keychain_json();
  // Forces the second load through the file, so both secrets are encrypted, decrypted, parsed and
  // encoded again before the comparison.
  ASSERT_TRUE(delete_from_keystore(t.storage, kAccount).has_value());
  auto again = load();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(keychain_json()["kem_sk_b64"], stored["kem_sk_b64"]);
  EXPECT_EQ(keychain_json()["sig_sk_b64"], stored["sig_sk_b64"]);
}

TEST_F(IdentityLoadOrGenerate, KeychainWriteRefusedLeavesTheIdentityInTheFile) {
  t.keychain->fail_write = true;
  EventRecorder events;
  auto identity = load();
  ASSERT_TRUE(identity.has_value()) << identity.error().message();
  EXPECT_FALSE(keychain_value().has_value());
  EXPECT_EQ(events.messages(), (std::vector<std::string>{"rdp identity: keystore write failed; using file only"}));

  events.clear();
  auto again = load();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->pubkey_hash_hex(), identity->pubkey_hash_hex());
  // The load saves again after restoring, so the write warning comes back on every load and is the
  // last line. There is no read warning, because reading works and merely finds no item.
  EXPECT_EQ(events.messages(), (std::vector<std::string>{"rdp identity: loaded from encrypted-file fallback",
                                                         "rdp identity: loaded with stable pubkey_hash",
                                                         "rdp identity: keystore write failed; using file only"}));
}

// An identity that can be stored nowhere is not handed out: the load fails, since the next start
// would otherwise come up with a different one.
TEST_F(IdentityLoadOrGenerate, NeitherStoreWritableFails) {
  t.keychain->fail_write = true;
  testing::write_file(temp.path() / "blocked", "x");
  t.storage.fallback.data_dir = temp.path() / "blocked";
  auto identity = load();
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity_text(identity.error()), "identity persistence: identity error: create_dir: Not a directory");
  EXPECT_EQ(identity.error().message(),
            "identity error: identity persistence: identity error: create_dir: Not a directory");
}

// With a scope the account is the prefix, a colon and the scope; an empty scope leaves out the
// colon too.
TEST_F(IdentityLoadOrGenerate, EmptyScopeUsesTheBareAccount) {
  auto identity = LocalIdentity::load_or_generate("", t.storage);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->account(), "pq-identity-v1");
  EXPECT_TRUE(t.keychain->value("kelpforge-rdp", "pq-identity-v1").has_value());
  EXPECT_TRUE(fs::exists(temp.path() / "Kelpforge" / fallback_file_name("pq-identity-v1")));
  // Another scope is another identity.
  auto scoped = load();
  ASSERT_TRUE(scoped.has_value());
  EXPECT_NE(scoped->pubkey_hash_hex(), identity->pubkey_hash_hex());
}

TEST_F(IdentityLoadOrGenerate, PersistStoresTheCurrentValues) {
  auto identity = load();
  ASSERT_TRUE(identity.has_value());
  // Both stores are emptied, so whatever is found after persist() was written from the object in
  // memory.
  ASSERT_TRUE(delete_from_keystore(t.storage, kAccount).has_value());
  ASSERT_TRUE(delete_from_file(t.storage.fallback, kAccount).has_value());
  ASSERT_TRUE(identity->persist().has_value());
  EXPECT_EQ(keychain_json()["rotation_history"][0]["hash_hex"], identity->pubkey_hash_hex());
  EXPECT_TRUE(file_record().has_value());
  // Copies share the key material.
  const LocalIdentity copy = *identity;
  EXPECT_EQ(copy.pubkey_hash_hex(), identity->pubkey_hash_hex());
}

TEST(IdentityLocal, HashErrorText) {
  auto minted = mint_fresh();
  ASSERT_TRUE(minted.has_value());
  // Only the current bundle is spoiled and the chain keeps the good one, so the result also shows
  // that the hash is taken from the current bundle. The method returns a fixed text here, where
  // the free function of the same name returns an error.
  minted->current.public_key_kem.assign(20000, 0);  // too large to encode
  const LocalIdentity identity("acct", std::move(*minted), IdentityStorage{});
  EXPECT_EQ(identity.pubkey_hash_hex(), "<hash-error>");
}

TEST(IdentityLocal, MintFailures) {
  // A random source that fails from its n-th call on.
  auto failing_after = [](int n) {
    // Shared, because the source may be copied on its way into the key generation and all copies
    // must count together.
    auto calls = std::make_shared<int>(0);
    return kelpforge_rdp_crypto::os_random::RandomSource(
        [calls, n](std::span<std::uint8_t> out) -> std::expected<void, kelpforge_rdp_crypto::CryptoError> {
          // Tests the count before raising it: with n = 2 the first two draws succeed and the
          // third fails, and with n = 0 the very first one does.
          if ((*calls)++ >= n) return std::unexpected(kelpforge_rdp_crypto::CryptoError::Rng{});
          std::fill(out.begin(), out.end(), 7);
          return {};
        });
  };
  auto kem = mint_fresh(failing_after(0), 5);
  ASSERT_FALSE(kem.has_value());
  EXPECT_EQ(identity_text(kem.error()), "keygen kem: os rng failure");

  // Enough draws for the KEM pair, none for the signature pair.
  int draws_for_kem = 0;
  // Allows one more draw each time until the error moves from the KEM pair to the signature pair,
  // so the test does not depend on how many draws either one takes, within the limit of seven.
  for (int n = 1; n < 8; ++n) {
    auto partial = mint_fresh(failing_after(n), 5);
    if (!partial.has_value() && identity_text(partial.error()) == "keygen sig: os rng failure") {
      draws_for_kem = n;
      break;
    }
  }
  EXPECT_GT(draws_for_kem, 0) << "no failure of the signature key generation was seen";

  // Adding the 63,072,000 seconds to a start 5 below the largest value would wrap around to a
  // small number; the end stops at the maximum instead.
  auto minted = mint_fresh(failing_after(100), std::numeric_limits<std::uint64_t>::max() - 5);
  ASSERT_TRUE(minted.has_value());
  EXPECT_EQ(minted->current.valid_until, std::numeric_limits<std::uint64_t>::max());
  auto at_zero = mint_fresh(failing_after(100), 0);
  ASSERT_TRUE(at_zero.has_value());
  EXPECT_EQ(at_zero->current.valid_from, 0u);
  EXPECT_EQ(at_zero->current.valid_until, 63'072'000u);
}

}  // namespace
}  // namespace kelpforge_rdp_session::identity
