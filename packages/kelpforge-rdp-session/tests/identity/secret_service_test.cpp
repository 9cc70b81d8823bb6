// The identity store with the product's own settings: the desktop's Secret Service and the
// fallback file under the XDG data home, in a private session.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kf_test/child_session.hpp"
#include "identity_test_support.hpp"
#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_platform/secret_store.hpp"
#include "kf_platform/user_dirs.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

namespace fs = std::filesystem;
using kf_test::ChildEnv;
using testing::EventRecorder;
using testing::kAccount;

// The environment is read on each call, so this has to be called inside run_in to name the data
// home of that session.
fs::path default_fallback_file() {
  auto data = kf_platform::user_dir(kf_platform::XdgEnvironment::from_process(), kf_platform::UserDir::Data);
  EXPECT_TRUE(data.has_value());
  return *data / "Kelpforge" / fallback_file_name(kAccount);
}

TEST(IdentitySecretService, ProductSettingsKeepTheIdentityInTheKeyringAndTheDataHome) {
  kf_test::run_in(ChildEnv::PrivateKeyring, [] {
    // The storage keeps a plain pointer to the guards, so they are declared first and destroyed
    // last.
    AccountGuards guards;
    IdentityStorage storage;  // the product's settings but for the locks
    storage.guards = &guards;

    // Nothing is stored yet, so this call mints an identity and saves it in both places.
    auto first = LocalIdentity::load_or_generate("ai.kelpforge.app", storage);
    ASSERT_TRUE(first.has_value()) << first.error().message();

    auto keyring = kf_platform::make_secret_service_store();
    // The result has two layers: the outer one fails when the store can't be asked, and the inner
    // one is empty when there is no such item. Both are checked before the record is read.
    auto item = keyring->get("kelpforge-rdp", kAccount);
    ASSERT_TRUE(item.has_value()) << item.error().message();
    ASSERT_TRUE(item->has_value());
    auto record = PersistedIdentity::from_json((*item)->view());
    ASSERT_TRUE(record.has_value());
    // The hash in the stored history ties the item to the identity that was returned, not just to
    // some valid record.
    EXPECT_EQ(record->rotation_history.at(0).hash_hex, first->pubkey_hash_hex());
    // Mode 0600 lets only the owner read and write the file.
    EXPECT_EQ(testing::mode_of(default_fallback_file()), 0600u);

    // Recording starts after the first load, so message 0 belongs to the second one.
    EventRecorder events;
    auto again = LocalIdentity::load_or_generate("ai.kelpforge.app", storage);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->pubkey_hash_hex(), first->pubkey_hash_hex());
    EXPECT_EQ(events.messages().at(0), "rdp identity: loaded from OS keystore");

    // Without the item, the file brings the identity back, and the item is written again.
    ASSERT_TRUE(keyring->remove("kelpforge-rdp", kAccount).has_value());
    events.clear();
    auto restored = LocalIdentity::load_or_generate("ai.kelpforge.app", storage);
    ASSERT_TRUE(restored.has_value());
    EXPECT_EQ(restored->pubkey_hash_hex(), first->pubkey_hash_hex());
    EXPECT_EQ(events.messages().at(0), "rdp identity: loaded from encrypted-file fallback");
    // Only the load above can have put the item back, since it was removed just before.
    auto rewritten = keyring->get("kelpforge-rdp", kAccount);
    ASSERT_TRUE(rewritten.has_value() && rewritten->has_value());
  });
}

// Both keyring steps fail here, yet loading succeeds: the failures are reported as events and not
// returned as errors. The second load shows that the file is enough to keep the identity.
TEST(IdentitySecretService, WithoutASessionBusTheFileAloneKeepsTheIdentity) {
  kf_test::run_in(ChildEnv::NoSessionBus, [] {
    AccountGuards guards;
    IdentityStorage storage;
    storage.guards = &guards;

    EventRecorder events;
    auto first = LocalIdentity::load_or_generate("ai.kelpforge.app", storage);
    ASSERT_TRUE(first.has_value()) << first.error().message();
    auto recorded = events.events();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].message, "rdp identity: keystore read failed; falling back to file");
    // Only the fixed beginning is compared; the rest of the text is left open.
    EXPECT_TRUE(recorded[0].fields.at("error").starts_with("keystore read: Couldn't access platform secure storage: "))
        << recorded[0].fields.at("error");
    EXPECT_EQ(recorded[1].message, "rdp identity: keystore write failed; using file only");
    EXPECT_TRUE(fs::exists(default_fallback_file()));

    events.clear();
    auto again = LocalIdentity::load_or_generate("ai.kelpforge.app", storage);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->pubkey_hash_hex(), first->pubkey_hash_hex());
    // Message 0 is the failed keyring read, which comes before the file is tried, so the load is
    // at index 1.
    EXPECT_EQ(events.messages().at(1), "rdp identity: loaded from encrypted-file fallback");
  });
}

TEST(IdentitySecretService, StoppedDaemonCostsOneTimeoutThenTheFileServes) {
  kf_test::run_in(ChildEnv::PrivateKeyring, [] {
    using namespace std::chrono;
    constexpr milliseconds kTimeout{4000};
    AccountGuards guards;
    IdentityStorage storage;
    storage.guards = &guards;
    // The test keeps one store and hands the same one out on each call of the keychain function.
    // That lets the write know of the timeout that the read ran into, and lets the probe below see
    // the same state.
    std::shared_ptr<kf_platform::SecretStore> keyring = kf_platform::make_secret_service_store({kTimeout});
    storage.keychain = [keyring]() -> std::expected<std::shared_ptr<kf_platform::SecretStore>, kf_platform::SecretStoreError> {
      return keyring;
    };
    // This load runs while the daemon still answers, so the fallback file exists before the daemon
    // is stopped.
    auto first = LocalIdentity::load_or_generate("ai.kelpforge.app", storage);
    ASSERT_TRUE(first.has_value()) << first.error().message();

    const int daemon = kf_test::keyring_daemon_pid();
    // The check must come before kill, because a pid of 0 would signal the test's own process
    // group and -1 every process it may signal.
    ASSERT_GT(daemon, 0);
    // A stopped process still exists but doesn't answer, so a call to it hangs until the timeout
    // and doesn't fail at once.
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    EventRecorder events;
    const auto start = steady_clock::now();
    auto stalled = LocalIdentity::load_or_generate("ai.kelpforge.app", storage);
    // The time is taken first, then the daemon is resumed ahead of the ASSERTs, since a failing
    // one returns and would leave it stopped.
    const auto took = steady_clock::now() - start;
    ::kill(daemon, SIGCONT);

    ASSERT_TRUE(stalled.has_value()) << stalled.error().message();
    EXPECT_EQ(stalled->pubkey_hash_hex(), first->pubkey_hash_hex());
    // The read waits out the timeout; the write after it does not wait again.
    EXPECT_GE(took, kTimeout);
    // Two full waits would take at least 8,000 ms; the limit of 7,500 ms tells them from one wait
    // of 4,000 ms and leaves 3,500 ms for the other work.
    EXPECT_LT(took, 2 * kTimeout - milliseconds(500)) << duration_cast<milliseconds>(took).count() << " ms";
    const std::string timed_out = "Couldn't access platform secure storage: did not answer within 4000 ms";
    auto recorded = events.events();
    // Four events are expected, and the one at index 2 is counted but not compared.
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0].message, "rdp identity: keystore read failed; falling back to file");
    EXPECT_EQ(recorded[0].fields.at("error"), "keystore read: " + timed_out);
    EXPECT_EQ(recorded[1].message, "rdp identity: loaded from encrypted-file fallback");
    EXPECT_EQ(recorded[3].message, "rdp identity: keystore write failed; using file only");
    // The write reports the same timeout text although it did not wait itself.
    EXPECT_EQ(recorded[3].fields.at("error"), "keystore write: " + timed_out);

    // Resumed, the keyring serves the same identity again, once a probe has found it
    // answering (until then the store answers at once that it did not).
    const auto deadline = steady_clock::now() + 3 * kTimeout;
    // The loop ends on an answer, even one saying that there is no such item, or on an error other
    // than a timeout. It gives up after 12 seconds and leaves the verdict to the load below.
    while (steady_clock::now() < deadline) {
      auto probe = keyring->get("kelpforge-rdp-test", "probe");
      if (probe || !probe.error().is<kf_platform::SecretStoreError::TimedOut>()) break;
      // Without the pause the loop would spin, as the store refuses at once until its probe
      // succeeds.
      std::this_thread::sleep_for(milliseconds(20));
    }
    events.clear();
    auto resumed = LocalIdentity::load_or_generate("ai.kelpforge.app", storage);
    ASSERT_TRUE(resumed.has_value()) << resumed.error().message();
    EXPECT_EQ(resumed->pubkey_hash_hex(), first->pubkey_hash_hex());
    EXPECT_EQ(events.messages().at(0), "rdp identity: loaded from OS keystore");
  });
}

}  // namespace
}  // namespace kelpforge_rdp_session::identity
