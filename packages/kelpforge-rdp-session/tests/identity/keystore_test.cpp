/*
 * Checks saving, loading and deleting one account's identity record against a scripted keychain
 * and a fallback file in a temporary folder. The tests switch on a failure where they need one,
 * then compare the returned value or error text, the raw keychain item and the logged events.
 * Persisting succeeds as long as one of the two stores takes the record, while the keychain-only
 * load and delete name the step that failed.
 */
#include "kelpforge_rdp_session/identity/keystore.hpp"

#include <gtest/gtest.h>

#include "identity_test_support.hpp"
#include "kelpforge_rdp_session/identity/account.hpp"
#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

using testing::EventRecorder;
using testing::identity_text;
using testing::kAccount;
using testing::sample_record;
using testing::TempDir;
using testing::TestStorage;

class IdentityKeystore : public ::testing::Test {
 protected:
  TempDir temp;
  // Built from temp.path(), so temp has to stay declared above it; members are destroyed in
  // reverse order, which keeps the folder until the storage is gone.
  TestStorage t{temp.path()};
};

TEST_F(IdentityKeystore, ItemUnderServiceAndAccountRoundTrips) {
  // The result is nested: the outer level tells whether the read worked, the inner one whether an
  // item exists, so an empty keychain is a success without a record.
  auto none = load_from_keystore(t.storage, kAccount);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  const auto record = sample_record();
  ASSERT_TRUE(persist_envelope(t.storage, kAccount, record).has_value());
  EXPECT_EQ(t.keychain->value("kelpforge-rdp", kAccount), std::string(record.to_json().view()));

  auto loaded = load_from_keystore(t.storage, kAccount);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ((*loaded)->to_json().view(), record.to_json().view());

  ASSERT_TRUE(delete_from_keystore(t.storage, kAccount).has_value());
  EXPECT_FALSE(t.keychain->value("kelpforge-rdp", kAccount).has_value());
  // A missing item counts as deleted.
  EXPECT_TRUE(delete_from_keystore(t.storage, kAccount).has_value());
}

TEST_F(IdentityKeystore, FailuresNameTheirStep) {
  t.keychain->put("kelpforge-rdp", kAccount, "not json");
  auto parse = load_from_keystore(t.storage, kAccount);
  ASSERT_FALSE(parse.has_value());
  // The n could still begin null, so the parser stops at the o, which is byte 2 counted from 1.
  EXPECT_TRUE(identity_text(parse.error()).starts_with("keystore parse: syntax error at byte 2: "))
      << identity_text(parse.error());

  // The broken item is still stored, but a refused read ends the load before any parsing, so the
  // prefix changes from parse to read.
  t.keychain->fail_read = true;
  auto read = load_from_keystore(t.storage, kAccount);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(identity_text(read.error()), "keystore read: Couldn't access platform secure storage: keyring is locked");
  EXPECT_EQ(read.error().message(),
            "identity error: keystore read: Couldn't access platform secure storage: keyring is locked");

  t.keychain->fail_remove = true;
  auto removed = delete_from_keystore(t.storage, kAccount);
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(identity_text(removed.error()), "keystore delete: Platform secure storage failure: remove refused");

  // A copy of the storage, so only its own keychain factory is replaced; the error then comes from
  // obtaining the store, before any read.
  IdentityStorage unopenable = t.storage;
  unopenable.keychain = []() -> std::expected<std::shared_ptr<kf_platform::SecretStore>, kf_platform::SecretStoreError> {
    return std::unexpected(kf_platform::SecretStoreError::no_storage_access("no keyring daemon"));
  };
  auto open = load_from_keystore(unopenable, kAccount);
  ASSERT_FALSE(open.has_value());
  EXPECT_EQ(identity_text(open.error()), "keystore open: Couldn't access platform secure storage: no keyring daemon");

  // Here the factory succeeds and the store it hands out fails when asked, so the step named is
  // read and not open.
  IdentityStorage unavailable = t.storage;
  unavailable.keychain = [] {
    return std::expected<std::shared_ptr<kf_platform::SecretStore>, kf_platform::SecretStoreError>(
        kf_platform::make_unavailable_secret_store());
  };
  auto refused = load_from_keystore(unavailable, kAccount);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(identity_text(refused.error()).starts_with("keystore read: Couldn't access platform secure storage: "))
      << identity_text(refused.error());
}

TEST_F(IdentityKeystore, PersistWritesBothStores) {
  EventRecorder events;
  const auto record = sample_record();
  ASSERT_TRUE(persist_envelope(t.storage, kAccount, record).has_value());
  EXPECT_TRUE(t.keychain->value("kelpforge-rdp", kAccount).has_value());
  auto from_file = load_from_file(t.storage.fallback, kAccount);
  ASSERT_TRUE(from_file.has_value() && from_file->has_value());
  EXPECT_EQ((*from_file)->to_json().view(), record.to_json().view());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(IdentityKeystore, FileFailureAfterKeychainSuccessIsIgnored) {
  EventRecorder events;
  // A plain file in place of the data folder makes creating a directory below it fail, whatever
  // rights the test runs with.
  testing::write_file(temp.path() / "blocked", "x");
  t.storage.fallback.data_dir = temp.path() / "blocked";
  ASSERT_TRUE(persist_envelope(t.storage, kAccount, sample_record()).has_value());
  EXPECT_TRUE(t.keychain->value("kelpforge-rdp", kAccount).has_value());
  EXPECT_TRUE(events.events().empty());
}

TEST_F(IdentityKeystore, KeychainFailureFallsBackToTheFileWithAWarning) {
  EventRecorder events;
  t.keychain->fail_write = true;
  ASSERT_TRUE(persist_envelope(t.storage, kAccount, sample_record()).has_value());
  // The keychain refused the write, so the success above can only come from the file.
  auto from_file = load_from_file(t.storage.fallback, kAccount);
  ASSERT_TRUE(from_file.has_value() && from_file->has_value());

  const auto recorded = events.events();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].level, kf_core::log::Level::Warn);
  EXPECT_EQ(recorded[0].target, "kelpforge_rdp_session::identity");
  EXPECT_EQ(recorded[0].message, "rdp identity: keystore write failed; using file only");
  EXPECT_EQ(recorded[0].fields, (std::map<std::string, std::string>{
                                    {"error", "keystore write: Platform secure storage failure: write refused"}}));
}

TEST_F(IdentityKeystore, BothStoresFailing) {
  t.keychain->fail_write = true;
  testing::write_file(temp.path() / "blocked", "x");
  t.storage.fallback.data_dir = temp.path() / "blocked";
  auto persisted = persist_envelope(t.storage, kAccount, sample_record());
  ASSERT_FALSE(persisted.has_value());
  // The file's error is the one returned, with its own prefix kept inside the new one; the
  // keychain's refusal is not part of the text.
  EXPECT_EQ(identity_text(persisted.error()), "identity persistence: identity error: create_dir: Not a directory");
}

}  // namespace
}  // namespace kelpforge_rdp_session::identity
