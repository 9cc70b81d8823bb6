// The account lock around a whole load: concurrent loads of one account run one after the
// other, other accounts do not wait, and a failed load releases the lock.

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "identity_test_support.hpp"
#include "kelpforge_rdp_session/identity/local_identity.hpp"
#include "kf_core/util/json.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::TestStorage;

const std::string kAccount = "pq-identity-v1:ai.kelpforge.app";
constexpr auto kBound = 120s;

bool wait_queued(const AccountLock& lock, std::uint64_t n) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (lock.queued() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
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
  ASSERT_TRUE(wait_queued(*lock, 2));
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
    EXPECT_EQ(failed.error().text(), "persisted chain is empty");
    EXPECT_EQ(t.guards.guard_for(kAccount)->queued(), 0u);
  }
}

TEST_F(IdentityLoadConcurrency, WithoutOwnGuardsTheProcessRegistryIsShared) {
  t.storage.guards = nullptr;
  const std::string scope = "process-registry.test";
  const auto lock = account_guards::process_guards().guard_for("pq-identity-v1:" + scope);
  lock->lock();
  auto call = start_load(scope);
  ASSERT_TRUE(wait_queued(*lock, 2));
  lock->unlock();
  ASSERT_EQ(call.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(call.get().has_value());
}

}  // namespace
}  // namespace kelpforge_rdp_session::identity
