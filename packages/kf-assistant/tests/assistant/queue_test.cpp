// The queue between threads: a sender held back at the capacity, let go by the receiver
// taking items, by its give-up flag or by the receiver closing; send() never waits.

#include <gtest/gtest.h>

#include <poll.h>

#include <future>
#include <string>

#include "kf_core/assistant/queue.hpp"

namespace {

using namespace std::chrono_literals;
using kf_core::assistant::make_queue;
using Receiver = kf_core::assistant::QueueReceiver<std::string>;

// Whether the future is still waiting after a while (the sender is held back).
bool still_waiting(std::future<bool>& f) { return f.wait_for(200ms) == std::future_status::timeout; }

TEST(Queue, ASenderWaitsAtTheCapacityUntilThereIsRoom) {
  auto [tx, rx] = make_queue<std::string>(10);
  EXPECT_TRUE(tx.send_within_capacity("a", 6));
  EXPECT_TRUE(tx.send_within_capacity("b", 6));  // 6 < 10: room, even though 12 is past it
  EXPECT_EQ(rx.queued_bytes(), 12u);
  auto third = std::async(std::launch::async, [&tx = tx] { return tx.send_within_capacity("c", 1); });
  EXPECT_TRUE(still_waiting(third));
  EXPECT_TRUE(tx.send("never waits", 100));
  EXPECT_EQ(rx.receive_for(1s).item, "a");
  EXPECT_TRUE(still_waiting(third));  // 106 still queued
  EXPECT_EQ(rx.receive_for(1s).item, "b");
  EXPECT_TRUE(still_waiting(third));
  EXPECT_EQ(rx.receive_for(1s).item, "never waits");
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(third.get());
  EXPECT_EQ(rx.receive_for(1s).item, "c");
  EXPECT_EQ(rx.queued_bytes(), 0u);
}

TEST(Queue, AWaitingSenderGivesUpOrIsLetGoByClose) {
  auto [tx, rx] = make_queue<std::string>(1);
  ASSERT_TRUE(tx.send_within_capacity("full", 1));
  std::atomic<bool> give_up{false};
  auto waiting = std::async(std::launch::async, [&tx = tx, &give_up] { return tx.send_within_capacity("x", 1, &give_up); });
  EXPECT_TRUE(still_waiting(waiting));
  give_up = true;
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());

  auto closed = std::async(std::launch::async, [&tx = tx] { return tx.send_within_capacity("y", 1); });
  EXPECT_TRUE(still_waiting(closed));
  rx.close();
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(closed.get());
  EXPECT_FALSE(tx.send("after close"));
  EXPECT_EQ(rx.try_receive().status, Receiver::Status::Empty);  // what was queued went with the close
}

// A producer can wait for room before it makes its next item: let go by room, by its
// give-up flag or by the receiver closing, and at once while there is room.
TEST(Queue, WaitingForRoomWithoutAnItem) {
  auto [tx, rx] = make_queue<std::string>(1);
  EXPECT_TRUE(tx.wait_for_room());
  ASSERT_TRUE(tx.send_within_capacity("full", 1));
  auto room = std::async(std::launch::async, [&tx = tx] { return tx.wait_for_room(); });
  EXPECT_TRUE(still_waiting(room));
  EXPECT_EQ(rx.receive_for(1s).item, "full");
  ASSERT_EQ(room.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(room.get());
  EXPECT_EQ(rx.queued_bytes(), 0u);  // nothing was sent

  ASSERT_TRUE(tx.send_within_capacity("full", 1));
  std::atomic<bool> give_up{false};
  auto given_up = std::async(std::launch::async, [&tx = tx, &give_up] { return tx.wait_for_room(&give_up); });
  EXPECT_TRUE(still_waiting(given_up));
  give_up = true;
  ASSERT_EQ(given_up.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(given_up.get());

  auto closed = std::async(std::launch::async, [&tx = tx] { return tx.wait_for_room(); });
  EXPECT_TRUE(still_waiting(closed));
  rx.close();
  ASSERT_EQ(closed.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(closed.get());
}

TEST(Queue, DisconnectedOnceEverySenderIsGoneAndTheQueueEmpty) {
  auto [tx, rx] = make_queue<std::string>();
  auto second = tx;
  EXPECT_TRUE(second.send("one"));
  tx.reset();
  second.reset();
  EXPECT_EQ(rx.try_receive().item, "one");
  EXPECT_EQ(rx.try_receive().status, Receiver::Status::Disconnected);
}

// Whether the descriptor is readable now.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(Queue, TheWakeDescriptorIsReadableExactlyWhileItemsWait) {
  auto [tx, rx] = make_queue<std::string>(0, true);
  ASSERT_GE(rx.wake_fd(), 0);
  EXPECT_FALSE(readable(rx.wake_fd()));
  auto sender = std::async(std::launch::async, [&tx = tx] { return tx.send("a") && tx.send("b"); });
  pollfd p{rx.wake_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);  // a receiver that waits on it wakes
  EXPECT_TRUE(sender.get());
  EXPECT_EQ(rx.try_receive().item, "a");
  EXPECT_TRUE(readable(rx.wake_fd()));  // "b" still waits
  EXPECT_EQ(rx.try_receive().item, "b");
  EXPECT_FALSE(readable(rx.wake_fd()));
  EXPECT_TRUE(tx.send("c"));
  rx.close();
  EXPECT_FALSE(readable(rx.wake_fd()));  // what was queued went with the close

  auto [plain_tx, plain_rx] = make_queue<std::string>();
  EXPECT_EQ(plain_rx.wake_fd(), -1);
}

}  // namespace
