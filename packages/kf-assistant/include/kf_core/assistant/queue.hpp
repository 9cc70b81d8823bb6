#pragma once
// A multi-producer, single-consumer queue between threads. Senders can be copied (each
// copy is one more sending end); the receiver is one value. The receiver sees the queue
// as disconnected when it is empty and every sending end has been dropped.
//
// A queue may have a capacity in bytes, the sum of the weights its senders give their
// items: send_within_capacity() then waits while the queue holds that much or more, so a
// fast producer is held back by a slow consumer (the queue grows to at most the capacity
// plus one item). send() never waits, whatever the capacity. Sends fail once the receiver
// is gone or closed, and a sender that is waiting is woken by that.
//
// A queue made with a wake descriptor (an eventfd) keeps it readable while items wait, so
// that its receiver can wait on it together with sockets in one poll().

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kf_core/util/unique_fd.hpp"

namespace kf_core::assistant {

namespace detail {

template <class T>
struct QueueState {
  QueueState(std::size_t capacity, bool with_wake_fd)
      : capacity(capacity), wake(with_wake_fd ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1) {}

  // Called with the mutex held, around a change of `items`.
  void signal_wake() const {
    if (!wake) return;
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
  }
  void clear_wake() const {
    if (!wake) return;
    std::uint64_t count = 0;
    (void)!::read(wake.get(), &count, sizeof count);
  }

  const std::size_t capacity;  // bytes; 0: unbounded
  const util::UniqueFd wake;   // readable while items wait; none when not asked for (or not made)
  std::mutex mutex;            // guards items, bytes, senders, receiver_alive
  std::condition_variable ready;
  std::condition_variable space;
  std::deque<std::pair<T, std::size_t>> items;  // with their weights
  std::size_t bytes = 0;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class QueueSender {
 public:
  QueueSender() = default;
  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {
    if (state_) {
      std::scoped_lock lock(state_->mutex);
      ++state_->senders;
    }
  }
  QueueSender(const QueueSender& other) : QueueSender(other.state_) {}
  QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}
  QueueSender& operator=(QueueSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~QueueSender() { reset(); }

  // Never waits. False when the receiver is gone (the item is dropped) or this end was reset.
  [[nodiscard]] bool send(T item, std::size_t weight = 0) const {
    if (!state_) return false;
    {
      std::scoped_lock lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      push_locked(std::move(item), weight);
    }
    state_->ready.notify_one();
    return true;
  }

  // Waits while the queue holds its capacity or more, then queues the item. False when
  // the receiver is gone or closed, or when `give_up` (checked at least every `recheck`)
  // became true while waiting; the item is dropped then.
  [[nodiscard]]
  bool send_within_capacity(T item, std::size_t weight, const std::atomic<bool>* give_up = nullptr,
                            std::chrono::milliseconds recheck = std::chrono::milliseconds(20)) const {
    if (!state_) return false;
    {
      std::unique_lock lock(state_->mutex);
      if (!wait_for_room_locked(lock, give_up, recheck)) return false;
      push_locked(std::move(item), weight);
    }
    state_->ready.notify_one();
    return true;
  }

  // Waits, as send_within_capacity() does, until the queue has room, without sending: a
  // producer can wait before it makes its next item rather than holding it while it
  // waits. False when the receiver is gone or closed, or `give_up` became true.
  [[nodiscard]]
  bool wait_for_room(const std::atomic<bool>* give_up = nullptr,
                     std::chrono::milliseconds recheck = std::chrono::milliseconds(20)) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    return wait_for_room_locked(lock, give_up, recheck);
  }

  // Drops this sending end.
  void reset() {
    if (!state_) return;
    {
      std::scoped_lock lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }

 private:
  [[nodiscard]]
  bool wait_for_room_locked(std::unique_lock<std::mutex>& lock, const std::atomic<bool>* give_up,
                            std::chrono::milliseconds recheck) const {
    const auto has_room = [&] {
      return !state_->receiver_alive || state_->capacity == 0 || state_->bytes < state_->capacity;
    };
    while (!has_room()) {
      if (give_up != nullptr && give_up->load(std::memory_order_seq_cst)) return false;
      state_->space.wait_for(lock, recheck, has_room);
    }
    return state_->receiver_alive;
  }

  void push_locked(T item, std::size_t weight) const {
    if (state_->items.empty()) state_->signal_wake();
    state_->items.emplace_back(std::move(item), weight);
    state_->bytes += weight;
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
 public:
  enum class Status { Item, Empty, Disconnected };
  struct Received {
    Status status;
    std::optional<T> item;
  };

  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}
  QueueReceiver(const QueueReceiver&) = delete;
  QueueReceiver& operator=(const QueueReceiver&) = delete;
  QueueReceiver(QueueReceiver&& other) noexcept : state_(std::move(other.state_)) {}
  QueueReceiver& operator=(QueueReceiver&&) = delete;
  ~QueueReceiver() { close(); }

  // Takes one item without waiting.
  Received try_receive() { return receive_for(std::chrono::milliseconds(0)); }

  // Waits up to the timeout for one item. Empty: nothing came in time; Disconnected:
  // nothing is queued and every sending end is gone.
  Received receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (!state_->items.empty()) {
      auto [item, weight] = std::move(state_->items.front());
      state_->items.pop_front();
      state_->bytes -= weight;
      if (state_->items.empty()) state_->clear_wake();
      lock.unlock();
      state_->space.notify_all();
      return Received{Status::Item, std::move(item)};
    }
    return Received{state_->senders == 0 ? Status::Disconnected : Status::Empty, std::nullopt};
  }

  // Readable while items wait (for poll()); -1 for a queue made without one.
  int wake_fd() const { return state_->wake.get(); }

  // Whether anything is queued now.
  [[nodiscard]] bool has_items() const {
    std::scoped_lock lock(state_->mutex);
    return !state_->items.empty();
  }

  // The sum of the weights queued now.
  std::size_t queued_bytes() const {
    std::scoped_lock lock(state_->mutex);
    return state_->bytes;
  }

  // Drops what is queued and refuses every later send; senders that wait are woken.
  void close() {
    if (!state_) return;
    std::deque<std::pair<T, std::size_t>> dropped;
    {
      std::scoped_lock lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
      state_->bytes = 0;
      state_->clear_wake();
    }
    state_->space.notify_all();
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

// capacity: bytes of queued weight that send_within_capacity() waits at; 0 for none.
// with_wake_fd: the receiver gets a descriptor to poll (wake_fd()); without one, or when
// the system refuses one, wake_fd() is -1 and the receiver has to look.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(std::size_t capacity = 0, bool with_wake_fd = false) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity, with_wake_fd);
  QueueSender<T> sender(state);
  return {std::move(sender), QueueReceiver<T>(std::move(state))};
}

}  // namespace kf_core::assistant
