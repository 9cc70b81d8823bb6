// The device identity's commands wait on the credential store on a lane of their own: however
// many queue up behind a store that does not answer, the task pool's workers stay free for the
// commands that never touch the store.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "device_commands_fixture.hpp"
#include "kf_platform/secret_store.hpp"

namespace kelpforge_app_lib::rdp::commands {
namespace {

using device_testing::DeviceCommands;
using nlohmann::json;

// A Keychain that holds every call until it is released (as a hanging daemon would), then
// answers that it has no items and takes every write.
class HeldStore final : public kf_platform::SecretStore {
 public:
  void release() {
    {
      std::scoped_lock lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // True once a call is held, within the limit.
  bool called_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return held_ > 0; });
  }

 protected:
  std::expected<std::optional<kf_core::util::SecretBuffer>, kf_platform::SecretStoreError> read(
      std::string_view, std::string_view) override {
    hold();
    return std::optional<kf_core::util::SecretBuffer>();
  }
  std::expected<void, kf_platform::SecretStoreError> write(std::string_view, std::string_view,
                                                           std::string_view) override {
    hold();
    return {};
  }
  std::expected<bool, kf_platform::SecretStoreError> erase(std::string_view, std::string_view) override {
    hold();
    return false;
  }

 private:
  void hold() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
};

using IdentityLane = DeviceCommands;

TEST_F(IdentityLane, QueuedIdentityCommandsLeaveTheTaskPoolFree) {
  stop();
  auto store = std::make_shared<HeldStore>();
  storage_.keychain = [store]() -> std::expected<std::shared_ptr<kf_platform::SecretStore>,
                                                 kf_platform::SecretStoreError> { return store; };
  start(peer_.base_url());
  struct Release {
    std::shared_ptr<HeldStore> store;
    ~Release() { store->release(); }
  } release_at_end{store};

  // More identity commands than the pool has workers.
  const unsigned queued = std::max(10u, std::thread::hardware_concurrency() + 2);
  std::vector<std::future<kf_webview::Answer>> identities;
  for (unsigned i = 0; i < queued; ++i) {
    identities.push_back(std::async(std::launch::async, [this] { return invoke("rdp_get_local_identity", json::object()); }));
  }
  ASSERT_TRUE(store->called_within(std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the rest are delivered meanwhile

  const auto asked = std::chrono::steady_clock::now();
  const auto stopped = app_.invoke("agent_relay_stop", json::object(), kf_webview::Origin::local(), "main",
                                   std::chrono::seconds(5));
  EXPECT_EQ(stopped, (kf_webview::Answer{true, "null"}));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));

  store->release();
  std::string hash;
  for (auto& answer : identities) {
    const auto got = answer.get();
    ASSERT_TRUE(got.ok) << got.json;
    const auto id = json::parse(got.json).at("pubkey_hash_hex").get<std::string>();
    if (hash.empty()) hash = id;
    EXPECT_EQ(id, hash) << "one identity for every queued command";
  }
}

}  // namespace
}  // namespace kelpforge_app_lib::rdp::commands
