/*
 * Checks how account names are built from a scope, and how the per-account locks behave with
 * several threads. The lock tests take a shared lock out of an AccountGuards and contend for it,
 * recording what happens in plain variables guarded by that lock or by a second mutex. The threads
 * are joined before the final results are read.
 */
#include "kelpforge_rdp_session/identity/account_guards.hpp"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "identity_test_support.hpp"
#include "kelpforge_rdp_session/identity/account.hpp"

namespace kelpforge_rdp_session::identity {
namespace {

using namespace std::chrono_literals;
using testing::wait_queued;

TEST(IdentityAccount, NamesFromScope) {
  struct Case {
    std::string_view scope;
    std::string_view account;
  };
  // The scope follows one colon unchanged, so the scope ":" yields two colons rather than being
  // treated as a separator.
  for (const Case& c : {Case{"", "pq-identity-v1"}, Case{"ai.kelpforge.app", "pq-identity-v1:ai.kelpforge.app"},
                        Case{"x", "pq-identity-v1:x"}, Case{":", "pq-identity-v1::"}}) {
    EXPECT_EQ(make_account(c.scope), c.account) << c.scope;
  }
}

TEST(IdentityAccountGuards, OneLockPerAccountCreatedOnFirstUse) {
  AccountGuards guards;
  EXPECT_EQ(guards.size(), 0u);
  const auto a = guards.guard_for("pq-identity-v1:a");
  const auto again = guards.guard_for("pq-identity-v1:a");
  const auto b = guards.guard_for("pq-identity-v1:b");
  EXPECT_EQ(a, again);
  EXPECT_NE(a, b);
  EXPECT_EQ(guards.size(), 2u);
  EXPECT_EQ(&account_guards::process_guards(), &account_guards::process_guards());
}

TEST(IdentityAccountGuards, WaitersAreServedInArrivalOrder) {
  AccountGuards guards;
  const auto lock = guards.guard_for("acct");
  // Held by the main thread so that the waiters pile up behind it and none can record early.
  lock->lock();

  std::mutex order_mutex;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  constexpr int kWaiters = 6;
  // queued() counts the holder as well as the waiters: waiter 0 brings it to 2, and waiter 5 to 7.
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&, i] {
      std::unique_lock held(*lock);
      std::scoped_lock record(order_mutex);
      order.push_back(i);
    });
    // The next waiter starts only once this one has taken its place in the queue.
    if (!wait_queued(*lock, static_cast<std::uint64_t>(i) + 2, 10s)) {
      ADD_FAILURE() << "waiter " << i << " did not queue";
      // Leaves the loop without returning, because destroying joinable threads would terminate the
      // process.
      break;
    }
  }
  {
    std::scoped_lock record(order_mutex);
    EXPECT_TRUE(order.empty());
  }
  lock->unlock();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(lock->queued(), 0u);
}

TEST(IdentityAccountGuards, OneHolderAtATime) {
  AccountGuards guards;
  int inside = 0;
  int most_inside = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto lock = guards.guard_for("shared");
        std::unique_lock held(*lock);
        most_inside = std::max(most_inside, ++inside);
        // Gives other threads a chance to enter while inside is 1; if exclusion failed,
        // most_inside could reach 2.
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most_inside, 1);
  EXPECT_EQ(guards.size(), 1u);
}

}  // namespace
}  // namespace kelpforge_rdp_session::identity
