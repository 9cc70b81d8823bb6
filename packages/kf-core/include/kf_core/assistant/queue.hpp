#pragma once
// An unbounded multi-producer, single-consumer queue between threads. Senders can be
// copied (each copy is one more sending end); the receiver is one value. A send never
// waits, and fails once the receiver is gone. The receiver sees the queue as
// disconnected when it is empty and every sending end has been dropped.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kf_core::assistant {

namespace detail {

template <class T>
struct QueueState {
  std::mutex mutex;  // guards items, senders, receiver_alive
  std::condition_variable ready;
  std::deque<T> items;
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

  // False when the receiver is gone (the item is dropped) or this end was reset.
  bool send(T item) const {
    if (!state_) return false;
    {
      std::scoped_lock lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->items.push_back(std::move(item));
    }
    state_->ready.notify_one();
    return true;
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
  ~QueueReceiver() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::scoped_lock lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
  }

  // Takes one item without waiting.
  Received try_receive() { return receive_for(std::chrono::milliseconds(0)); }

  // Waits up to the timeout for one item. Empty: nothing came in time; Disconnected:
  // nothing is queued and every sending end is gone.
  Received receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    if (!state_->items.empty()) {
      Received out{Status::Item, std::move(state_->items.front())};
      state_->items.pop_front();
      return out;
    }
    return Received{state_->senders == 0 ? Status::Disconnected : Status::Empty, std::nullopt};
  }

 private:
  std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
  auto state = std::make_shared<detail::QueueState<T>>();
  QueueSender<T> sender(state);
  return {std::move(sender), QueueReceiver<T>(std::move(state))};
}

}  // namespace kf_core::assistant
