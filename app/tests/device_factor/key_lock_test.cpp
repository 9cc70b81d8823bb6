// The key lock between processes, with each KeySources here standing for one process: a store
// view of its own and a lock taken through a lock file of its own opening (flock tells two
// openings apart as it tells two processes apart). The user's data folder and home are
// folders of the test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "device_factor/commands.hpp"
#include "device_factor/key_sources.hpp"
#include "device_factor/names.hpp"
#include "device_factor_support.hpp"
#include "kf_test/scoped_env.hpp"

namespace kelpforge_app_lib::device_factor {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using kf_platform::SecretStoreError;
namespace fs = std::filesystem;

// device_factor_public_key as the dispatcher runs it.
std::expected<std::string, std::string> public_key_as_dispatched(const KeySources& sources) {
  auto call = sources.begin_call();
  if (!call) return std::unexpected(call.error().message());
  auto info = device_factor_public_key(sources.deps(*call->store));
  if (!info) return std::unexpected(info.error().message());
  return info->public_key_jwk;
}

// A store shared by every "process" (the user's keyring), whose reads are slow, so that two
// callers that were not kept apart would both find nothing and each make a key.
class SlowSharedStore final : public kf_platform::SecretStore {
 public:
  std::unique_ptr<kf_platform::SecretStore> inner = kf_platform::make_memory_secret_store();

 protected:
  std::expected<std::optional<kf_core::util::SecretBuffer>, SecretStoreError> read(std::string_view service,
                                                                                  std::string_view account) override {
    std::this_thread::sleep_for(150ms);
    return inner->get(service, account);
  }
  std::expected<void, SecretStoreError> write(std::string_view service, std::string_view account,
                                              std::string_view value) override {
    return inner->set(service, account, value);
  }
  std::expected<bool, SecretStoreError> erase(std::string_view service, std::string_view account) override {
    return inner->remove(service, account);
  }
};

// A keyring that does not answer: each call takes the timeout and fails with it.
class SilentStore final : public kf_platform::SecretStore {
 public:
  explicit SilentStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}
  std::atomic<int> calls{0};

 protected:
  std::expected<std::optional<kf_core::util::SecretBuffer>, SecretStoreError> read(std::string_view,
                                                                                  std::string_view) override {
    return std::unexpected(silence());
  }
  std::expected<void, SecretStoreError> write(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(silence());
  }
  std::expected<bool, SecretStoreError> erase(std::string_view, std::string_view) override {
    return std::unexpected(silence());
  }

 private:
  SecretStoreError silence() {
    ++calls;
    std::this_thread::sleep_for(timeout_);
    return SecretStoreError::timed_out(std::to_string(timeout_.count()) + " ms");
  }
  std::chrono::milliseconds timeout_;
};

class KeyLockAcrossProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_dir);
    fs::create_directories(data_dir / "Kelpforge");
    ASSERT_EQ(::chmod(home_dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod((data_dir / "Kelpforge").c_str(), 0700), 0);
  }

  TempDir temp;
  fs::path home_dir = temp.path() / "home";
  fs::path data_dir = temp.path() / "data";
  kf_test::ScopedEnv home{"HOME", home_dir.string()};
  kf_test::ScopedEnv data{"XDG_DATA_HOME", data_dir.string()};
};

// A data folder that is open to the group (or another user's) holds no lock: the lock moves
// to the user's lock folder in the home, and processes still make one key between them.
TEST_F(KeyLockAcrossProcesses, RefusedDataFolderStillKeepsKeyCreationApart) {
  ASSERT_EQ(::chmod((data_dir / "Kelpforge").c_str(), 0775), 0);
  auto keyring = std::make_shared<SlowSharedStore>();
  constexpr int kProcesses = 6;
  std::vector<std::unique_ptr<KeySources>> processes;
  for (int i = 0; i < kProcesses; ++i) processes.push_back(std::make_unique<KeySources>(keyring, nullptr, 20s));
  std::vector<std::future<std::expected<std::string, std::string>>> answers;
  for (auto& sources : processes) {
    answers.push_back(std::async(std::launch::async, [&sources] { return public_key_as_dispatched(*sources); }));
  }
  std::set<std::string> keys;
  for (auto& answer : answers) {
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    auto jwk = answer.get();
    ASSERT_TRUE(jwk.has_value()) << jwk.error();
    keys.insert(*jwk);
  }
  EXPECT_EQ(keys.size(), 1U) << "one key, not several";
  EXPECT_TRUE(fs::is_empty(data_dir / "Kelpforge")) << "nothing of ours in the refused folder";
  struct stat st {};
  ASSERT_EQ(::stat((home_dir / ".kelpforge-locks" / "device-factor.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);
}

// With no private place for the lock at all, the commands fail with the refusal instead of
// going on unlocked.
TEST_F(KeyLockAcrossProcesses, WithoutAnyPrivatePlaceTheCommandsFailWithTheRefusal) {
  ASSERT_EQ(::chmod((data_dir / "Kelpforge").c_str(), 0775), 0);
  ASSERT_EQ(::chmod(home_dir.c_str(), 0777), 0);
  auto store = std::make_shared<SilentStore>(10ms);
  KeySources sources(store, nullptr, 1s);
  EXPECT_EQ(public_key_as_dispatched(sources),
            std::unexpected("device-factor key lock: unsafe data folder: " + (data_dir / "Kelpforge").string() +
                            " is writable by group or others"));
  EXPECT_EQ(store->calls, 0) << "no store call without the lock";
}

// The keyring is stopped. One process waits on it while six more queue behind its lock: they
// take the timeout it met when their turn comes, instead of each waiting through one of their
// own, so the whole queue answers within about one timeout.
TEST_F(KeyLockAcrossProcesses, QueuedProcessesTakeTheTimeoutTheirHolderMet) {
  constexpr std::chrono::milliseconds kTimeout{1500};
  const std::string want = "Couldn't access platform secure storage: did not answer within 1500 ms";
  constexpr int kWaiters = 6;
  auto holder_store = std::make_shared<SilentStore>(kTimeout);
  KeySources holder(holder_store, nullptr, kTimeout);
  std::vector<std::shared_ptr<SilentStore>> waiter_stores;
  std::vector<std::unique_ptr<KeySources>> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiter_stores.push_back(std::make_shared<SilentStore>(kTimeout));
    waiters.push_back(std::make_unique<KeySources>(waiter_stores.back(), nullptr, kTimeout));
  }

  const auto start = std::chrono::steady_clock::now();
  auto first = std::async(std::launch::async, [&] { return public_key_as_dispatched(holder); });
  while (holder_store->calls == 0 && std::chrono::steady_clock::now() - start < 30s) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(holder_store->calls, 1);
  std::vector<std::future<std::expected<std::string, std::string>>> queued;
  for (auto& sources : waiters) {
    queued.push_back(std::async(std::launch::async, [&sources] { return public_key_as_dispatched(*sources); }));
  }
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(first.get(), std::unexpected(want));
  for (auto& answer : queued) {
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::unexpected(want));
  }
  const auto all_answered = std::chrono::steady_clock::now() - start;
  for (const auto& store : waiter_stores) EXPECT_EQ(store->calls, 0) << "a waiter asked the keyring again";
  EXPECT_LT(all_answered, 2 * kTimeout) << "the queue added its timeouts up";

  // Later, with nobody waiting on the keyring, a process asks it itself again.
  auto later_store = std::make_shared<SilentStore>(10ms);
  KeySources later(later_store, nullptr, kTimeout);
  EXPECT_EQ(public_key_as_dispatched(later),
            std::unexpected(std::string("Couldn't access platform secure storage: did not answer within 10 ms")));
  EXPECT_EQ(later_store->calls, 1);
}

}  // namespace
}  // namespace kelpforge_app_lib::device_factor
