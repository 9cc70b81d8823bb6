#include "lib/command_lane.hpp"

#include <system_error>
#include <utility>

#include "kf_core/log.hpp"

namespace kelpforge_app_lib {

CommandLane::~CommandLane() {
  {
    std::scoped_lock lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->wake.notify_all();
  std::thread worker;
  {
    std::scoped_lock lock(worker_mutex_);
    worker = std::move(worker_);
  }
  if (!worker.joinable()) return;
  // A job that dropped the last reference to the lane ends up here on the worker itself,
  // which then finishes the queue on its own share of it.
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();
  } else {
    worker.join();
  }
}

bool CommandLane::post(std::move_only_function<void()> job) {
  {
    std::scoped_lock lock(worker_mutex_);
    if (!worker_.joinable()) {
      try {
        worker_ = std::thread([queue = queue_] { work(queue); });
      } catch (const std::system_error&) {
        return false;
      }
    }
  }
  {
    std::scoped_lock lock(queue_->mutex);
    if (queue_->stopping) return false;
    queue_->jobs.push_back(std::move(job));
  }
  queue_->wake.notify_one();
  return true;
}

void CommandLane::work(const std::shared_ptr<Queue>& queue) {
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&] { return queue->stopping || !queue->jobs.empty(); });
      if (queue->jobs.empty()) return;  // stopping, and nothing is left to run
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
    }
    try {
      job();
    } catch (...) {
      kf_core::log::error("kelpforge_app_lib", "a command lane job ended with an exception");
    }
  }
}

}  // namespace kelpforge_app_lib
