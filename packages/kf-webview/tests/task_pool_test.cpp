#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "kf_webview/task_pool.hpp"

namespace kf_webview {
namespace {

TEST(TaskPool, AtLeastTwoWorkersRunningAtOnce) {
  TaskPool pool(1);
  EXPECT_GE(pool.size(), 2u);
  // Two tasks that each wait for the other can only finish when both run at the same time.
  std::promise<void> a, b;
  auto fa = a.get_future().share();
  auto fb = b.get_future().share();
  std::promise<bool> done1, done2;
  EXPECT_TRUE(pool.spawn([&, fb] {
    a.set_value();
    done1.set_value(fb.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
  }));
  EXPECT_TRUE(pool.spawn([&, fa] {
    b.set_value();
    done2.set_value(fa.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
  }));
  EXPECT_TRUE(done1.get_future().get());
  EXPECT_TRUE(done2.get_future().get());
}

TEST(TaskPool, ThrowingTaskDoesNotStopThePool) {
  std::atomic<int> ran{0};
  {
    TaskPool pool;
    EXPECT_TRUE(pool.spawn([] { throw std::runtime_error("boom"); }));
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(pool.spawn([&] { ++ran; }));
  }  // the destructor lets queued tasks finish
  EXPECT_EQ(ran.load(), 100);
}

}  // namespace
}  // namespace kf_webview
