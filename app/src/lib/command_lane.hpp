#pragma once
// A worker thread of its own that runs posted jobs one at a time, in the order they were
// posted. Commands that may wait on the disk or the credential store run on one, off the main
// thread, so the event loop never waits for them while they still never overlap each other.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kelpforge_app_lib {

class CommandLane {
 public:
  CommandLane() = default;
  // Runs the jobs still queued, then joins the worker.
  ~CommandLane();
  CommandLane(const CommandLane&) = delete;
  CommandLane& operator=(const CommandLane&) = delete;

  // Queues a job, starting the worker on first use; false (the job dropped) when the worker
  // cannot be started or the lane is closing.
  [[nodiscard]] bool post(std::move_only_function<void()> job);

 private:
  // What the worker reads: its own share, so that it may outlive the lane.
  struct Queue {
    std::mutex mutex;  // guards jobs and stopping
    std::condition_variable wake;
    std::deque<std::move_only_function<void()>> jobs;
    bool stopping = false;
  };
  static void work(const std::shared_ptr<Queue>& queue);

  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::mutex worker_mutex_;  // guards worker_
  std::thread worker_;
};

// The lanes of one composition, registered in the shared-state registry when it is built.
struct CommandLanes {
  CommandLane device_factor;  // the device-factor commands (credential store)
  CommandLane files;          // the file commands of the paired workspace (disk)
  // The device identity's work (credential store, fallback file, identity locks), so that
  // waits on the store never hold the task pool's workers.
  CommandLane identity;
};

}  // namespace kelpforge_app_lib
