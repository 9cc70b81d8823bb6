#pragma once
// The task runtime: a pool of worker threads (at least two). A task that throws is caught
// and dropped; it never ends the process.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kf_webview {

class TaskPool {
 public:
  // threads == 0 picks one per CPU core, at least two.
  explicit TaskPool(std::size_t threads = 0);
  ~TaskPool();  // lets queued tasks finish, then joins the workers
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task; false once the pool is shutting down (the task is dropped).
  [[nodiscard]] bool spawn(std::move_only_function<void()> task);
  std::size_t size() const { return workers_.size(); }

 private:
  void work();

  std::mutex mutex_;  // guards queue_ and stopping_
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> workers_;
};

}  // namespace kf_webview
