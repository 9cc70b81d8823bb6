/*
 * Runs queued tasks on a fixed set of threads. spawn adds to the queue and wakes one worker; the
 * destructor refuses new tasks, lets the workers finish those already queued and joins them.
 */
#include "kf_webview/task_pool.hpp"

#include <pthread.h>

#include <algorithm>

#include "kf_core/log.hpp"

namespace kf_webview {

TaskPool::TaskPool(std::size_t threads) {
  if (threads == 0) threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  // A request for 1 becomes 2, so one long task cannot hold up the whole queue.
  threads = std::max<std::size_t>(threads, 2);
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "kf-task");
      work();
    });
  }
}

TaskPool::~TaskPool() {
  {
    // Set under the lock, or a worker that has just tested the condition could go to sleep and
    // miss the wake-up.
    std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  workers_.clear();  // joins
}

bool TaskPool::spawn(std::move_only_function<void()> task) {
  {
    std::scoped_lock lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void TaskPool::work() {
  for (;;) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception leaving the thread function would end the process, so it is logged and the
    // worker carries on.
    try {
      task();
    } catch (...) {
      kf_core::log::error("kf_webview::task_pool", "a task ended with an exception");
    }
  }
}

}  // namespace kf_webview
