// A command lane runs its jobs one at a time, in the order they were posted, off the posting
// thread, and runs what is still queued before it goes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/command_lane.hpp"

namespace kelpforge_app_lib {
namespace {

TEST(CommandLaneTest, OneJobAtATimeInPostingOrderOffThePostingThread) {
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> most_at_once{0};
  std::atomic<bool> on_poster{false};
  const auto poster = std::this_thread::get_id();
  {
    CommandLane lane;
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(lane.post([&, i] {
        const int now = ++running;
        int seen = most_at_once.load();
        while (now > seen && !most_at_once.compare_exchange_weak(seen, now)) {
        }
        if (std::this_thread::get_id() == poster) on_poster = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        {
          std::scoped_lock lock(mutex);
          order.push_back(i);
        }
        --running;
      }));
    }
  }  // the lane goes: what is queued still runs
  std::vector<int> want(20);
  for (int i = 0; i < 20; ++i) want[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, want);
  EXPECT_EQ(most_at_once.load(), 1);
  EXPECT_FALSE(on_poster.load());
}

TEST(CommandLaneTest, AJobThatThrowsDoesNotStopTheLane) {
  std::atomic<bool> later_ran{false};
  {
    CommandLane lane;
    ASSERT_TRUE(lane.post([] { throw std::runtime_error("body failed"); }));
    ASSERT_TRUE(lane.post([&] { later_ran = true; }));
  }
  EXPECT_TRUE(later_ran.load());
}

}  // namespace
}  // namespace kelpforge_app_lib
