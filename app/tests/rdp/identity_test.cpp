/*
 * Loads the device identity through load_or_generate and checks where it is kept, when it is found
 * again and how failures look to the page. Each test takes its storage from storage_for, which
 * redirects the application's own composition into a temporary directory. Loads within a test
 * share that directory, so a second load can find what the first one stored. Equal public key
 * hashes then show that the identity was restored and not generated anew.
 */
#include "rdp/identity.hpp"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kf_core/util/json.hpp"
#include "kf_test/temp_dir.hpp"

namespace kelpforge_app_lib::rdp::identity {
namespace {

namespace fs = std::filesystem;
namespace json = kf_core::util::json;
using kf_platform::SecretStoreChoice;

class RdpIdentity : public ::testing::Test {
 protected:
  // The composition's storage for a choice, with the fallback file and the locks of this test.
  IdentityStorage storage_for(const SecretStoreChoice& choice) {
    // Starts from the application's real composition, so the Keychain choice and the account scope
    // are tested as they are used. Only the fallback location, the machine id and the locks are
    // replaced.
    IdentityStorage storage = identity_storage(choice);
    storage.fallback.data_dir = dir_ / "data";
    storage.fallback.machine_id = []() -> std::expected<std::string, std::string> { return "test-machine"; };
    // A plain pointer: the storage doesn't own the locks, so it must not outlive the fixture.
    storage.guards = &guards_;
    return storage;
  }

  kf_test::TempDir sandbox_{"kf-app-identity"};
  // Initialised from sandbox_, which therefore has to be declared first.
  fs::path dir_ = sandbox_.path();
  kelpforge_rdp_session::identity::AccountGuards guards_;
};

TEST_F(RdpIdentity, AccountIsScopedByTheApplicationIdentifier) {
  EXPECT_EQ(kIdentityScope, "ai.kelpforge.app");
  auto identity = load_or_generate(storage_for({SecretStoreChoice::Kind::Memory, {}}));
  ASSERT_TRUE(identity.has_value()) << identity.error().message();
  // Stored identities are looked up under this name, so changing the prefix or the scope would
  // leave existing ones unfound.
  EXPECT_EQ(identity->account(), "pq-identity-v1:ai.kelpforge.app");
  // The fallback file is written even when the Keychain accepts the identity.
  EXPECT_TRUE(fs::exists(dir_ / "data" / "Kelpforge" /
                         kelpforge_rdp_session::identity::fallback_file_name("pq-identity-v1:ai.kelpforge.app")));
}

TEST_F(RdpIdentity, DirectoryKeychainKeepsTheIdentityAcrossLoads) {
  const SecretStoreChoice choice{SecretStoreChoice::Kind::Directory, dir_ / "keychain"};
  auto first = load_or_generate(storage_for(choice));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  // Without the fallback file the Keychain item alone gives the same identity.
  fs::remove_all(dir_ / "data");
  // A new storage object is built from the same choice, so the identity has to come from the
  // directory.
  auto again = load_or_generate(storage_for(choice));
  ASSERT_TRUE(again.has_value()) << again.error().message();
  EXPECT_EQ(again->pubkey_hash_hex(), first->pubkey_hash_hex());
  EXPECT_FALSE(fs::is_empty(dir_ / "keychain"));
}

// A Keychain that can't be used is no failure as long as the file can be written.
TEST_F(RdpIdentity, UnavailableKeychainLeavesTheIdentityInTheFile) {
  const SecretStoreChoice choice{SecretStoreChoice::Kind::Unavailable, {}};
  auto first = load_or_generate(storage_for(choice));
  ASSERT_TRUE(first.has_value()) << first.error().message();
  auto again = load_or_generate(storage_for(choice));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->pubkey_hash_hex(), first->pubkey_hash_hex());
}

TEST_F(RdpIdentity, FailuresReachThePageAsCryptoErrors) {
  const SecretStoreChoice choice{SecretStoreChoice::Kind::Directory, dir_ / "keychain"};
  // Stores a valid record first, so that the later failure comes from the damage and not from a
  // missing item.
  ASSERT_TRUE(load_or_generate(storage_for(choice)).has_value());
  // Break the stored record so that it can no longer be restored.
  auto store = *kf_platform::make_file_secret_store(dir_ / "keychain");
  auto item = store->get("kelpforge-rdp", "pq-identity-v1:ai.kelpforge.app");
  // Two levels are checked: the call may fail, and a successful call may find no item. Both are
  // dereferenced below.
  ASSERT_TRUE(item.has_value() && item->has_value());
  auto record = *json::parse_strict((*item)->view());
  // Only the chain is emptied and the other members are kept, which ties the error to this one.
  record["chain"] = json::Value::array();
  ASSERT_TRUE(store->set("kelpforge-rdp", "pq-identity-v1:ai.kelpforge.app", json::dump(record)).has_value());

  // A damaged record is reported instead of being silently replaced by a new identity.
  auto failed = load_or_generate(storage_for(choice));
  ASSERT_FALSE(failed.has_value());
  const nlohmann::json page = failed.error();
  EXPECT_EQ(page, (nlohmann::json{
                      {"code", "crypto_error"},
                      {"message", "crypto error: persisted chain is empty"},
                      {"hint", "Update the Kelpforge app on both host and viewer to the latest version, then retry."},
                  }));

  // Neither store writable: the persistence failure, in the same form.
  auto blocked = storage_for({SecretStoreChoice::Kind::Unavailable, {}});
  // The temporary stream closes at the end of the statement and leaves a regular file. Using it as
  // the data directory makes creating a directory below it fail with "Not a directory".
  std::ofstream(dir_ / "blocked") << "x";
  blocked.fallback.data_dir = dir_ / "blocked";
  auto unstorable = load_or_generate(blocked);
  ASSERT_FALSE(unstorable.has_value());
  EXPECT_EQ(unstorable.error().message(),
            "crypto error: identity persistence: identity error: create_dir: Not a directory");
  EXPECT_EQ(unstorable.error().code(), "crypto_error");
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::identity
