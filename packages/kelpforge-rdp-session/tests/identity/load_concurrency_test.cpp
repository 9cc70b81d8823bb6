// The account lock around a whole load: concurrent loads of one account run one after the
// other, other accounts do not wait, and a failed load releases the lock. The identity file
// lock does the same across processes: loads with account locks and Keychains of their own
// (as two processes have) that share the data directory agree on one identity.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "identity_test_support.hpp"
#include "kelpforge_rdp_session/identity/fallback_file.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_core/util/file_lock.hpp"
#include "kf_core/util/json.hpp"
#include "kf_test/scoped_env.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::identity_text;
using testing::kAccount;
using testing::TempDir;
using testing::TestStorage;
using testing::wait_queued;

constexpr auto kBound = 120s;

using Loaded = std::expected<LocalIdentity, api::SessionError>;

// A load of the app's identity through `storage`, on a thread of its own, as one process's would be.
std::future<Loaded> load_async(const IdentityStorage& storage) {
  return std::async(std::launch::async,
                    [&storage] { return LocalIdentity::load_or_generate("ai.kelpforge.app", storage); });
}

// Both loads end, both succeed, and they hold one identity, not two.
void expect_one_identity(std::future<Loaded> a, std::future<Loaded> b) {
  ASSERT_EQ(a.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(b.wait_for(kBound), std::future_status::ready);
  const Loaded one = a.get();
  const Loaded other = b.get();
  ASSERT_TRUE(one.has_value()) << one.error().message();
  ASSERT_TRUE(other.has_value()) << other.error().message();
  EXPECT_EQ(one->pubkey_hash_hex(), other->pubkey_hash_hex()) << "one identity, not two";
}

class IdentityLoadConcurrency : public ::testing::Test {
 protected:
  TempDir temp;
  TestStorage t{temp.path()};

  std::future<std::expected<LocalIdentity, api::SessionError>> start_load(std::string scope = "ai.kelpforge.app") {
    return std::async(std::launch::async,
                      [this, scope] { return LocalIdentity::load_or_generate(scope, t.storage); });
  }
};

TEST_F(IdentityLoadConcurrency, ConcurrentLoadsOfOneAccountRunOneAfterTheOther) {
  t.keychain->read_delay_ms = 20;
  constexpr int kCalls = 4;
  std::vector<std::future<std::expected<LocalIdentity, api::SessionError>>> calls;
  for (int i = 0; i < kCalls; ++i) calls.push_back(start_load());
  std::set<std::string> hashes;
  for (auto& call : calls) {
    ASSERT_EQ(call.wait_for(kBound), std::future_status::ready);
    auto identity = call.get();
    ASSERT_TRUE(identity.has_value()) << identity.error().message();
    hashes.insert(identity->pubkey_hash_hex());
  }
  // The first minted, every later one found what it stored.
  EXPECT_EQ(hashes.size(), 1u);
  std::vector<std::string> expected;
  for (int i = 0; i < kCalls; ++i) {
    expected.push_back("get " + kAccount);
    expected.push_back("set " + kAccount);
  }
  EXPECT_EQ(t.keychain->calls(), expected);
}

TEST_F(IdentityLoadConcurrency, LoadWaitsForTheAccountsLockHolder) {
  const auto lock = t.guards.guard_for(kAccount);
  lock->lock();
  auto call = start_load();
  ASSERT_TRUE(wait_queued(*lock, 2, 30s));
  EXPECT_EQ(call.wait_for(50ms), std::future_status::timeout);
  EXPECT_TRUE(t.keychain->calls().empty());

  // Another account is not held up meanwhile.
  auto other = start_load("other.app");
  ASSERT_EQ(other.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(other.get().has_value());

  lock->unlock();
  ASSERT_EQ(call.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(call.get().has_value());
  EXPECT_EQ(lock->queued(), 0u);
}

TEST_F(IdentityLoadConcurrency, FailedLoadReleasesTheLock) {
  ASSERT_TRUE(LocalIdentity::load_or_generate("ai.kelpforge.app", t.storage).has_value());
  auto record = kf_core::util::json::parse_strict(*t.keychain->value("kelpforge-rdp", kAccount));
  (*record)["chain"] = kf_core::util::json::Value::array();
  t.keychain->put("kelpforge-rdp", kAccount, kf_core::util::json::dump(*record));

  for (int i = 0; i < 2; ++i) {
    auto call = start_load();
    ASSERT_EQ(call.wait_for(kBound), std::future_status::ready);
    auto failed = call.get();
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(identity_text(failed.error()), "persisted chain is empty");
    EXPECT_EQ(t.guards.guard_for(kAccount)->queued(), 0u);
  }
}

TEST_F(IdentityLoadConcurrency, WithoutOwnGuardsTheProcessRegistryIsShared) {
  t.storage.guards = nullptr;
  const std::string scope = "process-registry.test";
  const auto lock = account_guards::process_guards().guard_for("pq-identity-v1:" + scope);
  lock->lock();
  auto call = start_load(scope);
  ASSERT_TRUE(wait_queued(*lock, 2, 30s));
  lock->unlock();
  ASSERT_EQ(call.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(call.get().has_value());
}

TEST(IdentityFileLock, LoadsOfSeparateProcessesSharingTheDataDirectoryAgreeOnOneIdentity) {
  TempDir temp;
  // Each side: its own account locks and its own (empty) Keychain, the same fallback file.
  TestStorage first{temp.path()};
  TestStorage second{temp.path()};
  // A slow Keychain read widens the window in which both would find nothing and mint.
  first.keychain->read_delay_ms = 200;
  second.keychain->read_delay_ms = 200;
  expect_one_identity(load_async(first.storage), load_async(second.storage));

  // The lock file lies beside the fallback file, for the owner only.
  const auto lock_file = temp.path() / "Kelpforge" / (fallback_file_name(kAccount) + ".lock");
  EXPECT_EQ(testing::mode_of(lock_file), 0600u);
}

TEST(IdentityFileLock, AnotherProcessHoldingTheLockFailsTheLoadWithinTheWait) {
  TempDir temp;
  TestStorage storage{temp.path()};
  storage.storage.lock_wait = std::chrono::milliseconds(300);
  // Another process's load, as the lock file sees it.
  auto dir = fallback_dir(storage.storage.fallback);
  ASSERT_TRUE(dir.has_value());
  auto held = kf_core::util::lock_file_within(*dir / (fallback_file_name(kAccount) + ".lock"), std::chrono::seconds(1));
  ASSERT_TRUE(held.has_value());
  const int other = ::open((*dir / (fallback_file_name(kAccount) + ".lock")).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // flock locks belong to the open file description: a second one is another holder.
  ASSERT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);

  const auto start = std::chrono::steady_clock::now();
  auto loaded = LocalIdentity::load_or_generate("ai.kelpforge.app", storage.storage);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(testing::identity_text(loaded.error()), "identity lock: still held by another process after 300 ms");
  EXPECT_TRUE(storage.keychain->calls().empty()) << "nothing is read or written without the lock";
}

// Two processes that share the user's keyring and home, each with account locks and a
// Keychain view of its own, and a data folder that is refused (open to the group).
class RefusedDataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp.path() / "home");
    fs::create_directories(data / "Kelpforge");
    ASSERT_EQ(::chmod((temp.path() / "home").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((data / "Kelpforge").c_str(), 0775), 0);
    for (auto* side : {&first, &second}) {
      side->storage.keychain = [k = keyring]() -> std::expected<std::shared_ptr<kf_platform::SecretStore>,
                                                                kf_platform::SecretStoreError> { return k; };
    }
  }

  TempDir temp;
  fs::path data = temp.path() / "data";
  kf_test::ScopedEnv home{"HOME", (temp.path() / "home").string()};
  std::shared_ptr<testing::ScriptedKeychain> keyring = std::make_shared<testing::ScriptedKeychain>();
  TestStorage first{data};
  TestStorage second{data};
};

TEST_F(RefusedDataFolder, LoadsOfSeparateProcessesStillAgreeOnOneIdentity) {
  // A slow keyring widens the window in which both would find nothing and mint.
  keyring->read_delay_ms = 200;
  expect_one_identity(load_async(first.storage), load_async(second.storage));
  // The refused folder holds nothing of ours; the lock lies in the user's lock folder.
  EXPECT_TRUE(fs::is_empty(data / "Kelpforge"));
  const auto lock_file = temp.path() / "home" / ".kelpforge-locks" / (fallback_file_name(kAccount) + ".lock");
  EXPECT_EQ(testing::mode_of(lock_file), 0600u);
  EXPECT_EQ(testing::mode_of(lock_file.parent_path()), 0700u);
}

TEST_F(RefusedDataFolder, WithoutAPrivateHomeEveryLoadFailsWithTheRefusal) {
  ASSERT_EQ(::chmod((temp.path() / "home").c_str(), 0770), 0);
  auto loaded = LocalIdentity::load_or_generate("ai.kelpforge.app", first.storage);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(identity_text(loaded.error()),
            "identity lock: unsafe data folder: " + (data / "Kelpforge").string() + " is writable by group or others");
  EXPECT_TRUE(keyring->calls().empty()) << "nothing is read or written without the lock";
}

// A Keychain that does not answer: every call takes the timeout and then fails with it, as the
// Secret Service store does with a stopped daemon.
class SilentKeychain final : public kf_platform::SecretStore {
 public:
  explicit SilentKeychain(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  std::atomic<int> calls{0};

 protected:
  std::expected<std::optional<kf_core::util::SecretBuffer>, kf_platform::SecretStoreError> read(std::string_view,
                                                                                             std::string_view) override {
    return std::unexpected(silence());
  }
  std::expected<void, kf_platform::SecretStoreError> write(std::string_view, std::string_view,
                                                           std::string_view) override {
    return std::unexpected(silence());
  }
  std::expected<bool, kf_platform::SecretStoreError> erase(std::string_view, std::string_view) override {
    return std::unexpected(silence());
  }

 private:
  kf_platform::SecretStoreError silence() {
    ++calls;
    std::this_thread::sleep_for(timeout_);
    return kf_platform::SecretStoreError::timed_out(std::to_string(timeout_.count()) + " ms");
  }
  std::chrono::milliseconds timeout_;
};

// The keyring is stopped. A process that loads while another process's load already waits on
// the keyring learns of that timeout when it gets the lock, and goes on with the fallback file
// at once instead of waiting through a timeout of its own.
TEST(IdentityFileLock, AWaiterTakesTheTimeoutItsHolderMetInsteadOfAskingAgain) {
  constexpr std::chrono::milliseconds kTimeout{3000};
  TempDir temp;
  TestStorage first{temp.path()};
  TestStorage second{temp.path()};
  auto silent_first = std::make_shared<SilentKeychain>(kTimeout);
  auto silent_second = std::make_shared<SilentKeychain>(kTimeout);
  first.storage.keychain = [k = silent_first]() -> std::expected<std::shared_ptr<kf_platform::SecretStore>,
                                                                  kf_platform::SecretStoreError> { return k; };
  second.storage.keychain = [k = silent_second]() -> std::expected<std::shared_ptr<kf_platform::SecretStore>,
                                                                    kf_platform::SecretStoreError> { return k; };
  first.storage.lock_wait = kTimeout;
  second.storage.lock_wait = kTimeout;

  auto a = load_async(first.storage);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (silent_first->calls == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(silent_first->calls, 1) << "the first load asks the keyring";
  auto b = load_async(second.storage);
  // The waiter neither gave up on the lock while the holder finished with the file, nor waited
  // through a timeout of its own: its keyring was never asked.
  expect_one_identity(std::move(a), std::move(b));
  EXPECT_EQ(silent_first->calls, 1) << "after its own timeout the first load asks no more";
  EXPECT_EQ(silent_second->calls, 0) << "the waiter took the timeout its holder met";
}

}  // namespace
}  // namespace kelpforge_rdp_session::identity
