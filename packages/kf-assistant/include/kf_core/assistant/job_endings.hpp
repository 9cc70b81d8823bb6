#pragma once
// The last frames of jobs that their link could not take: a job the relay ends while its
// link is gone (or while the link no longer takes output) still gets its one final frame,
// first thing on the next link of the same device, since the platform waits for it. One
// set is shared by every relay thread of the application, so that a relay that replaces
// another (a new access token) delivers what the old one could not.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kf_core::assistant::device {

class JobEndings {
 public:
  // At most this many frames wait; past it the oldest goes.
  static constexpr std::size_t kMaxKept = 64;

  void keep(std::string_view device_id, std::string frame);
  // Takes the frames kept for the device, oldest first.
  std::vector<std::string> take(std::string_view device_id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;  // guards kept_
  std::deque<std::pair<std::string, std::string>> kept_;  // (device id, frame)
};

// Where one connection's loop keeps its endings: the shared set (none: they are dropped)
// and the device its link serves.
struct EndingsBox {
  std::shared_ptr<JobEndings> endings;
  std::string device_id;

  void keep(std::string frame) const {
    if (endings) endings->keep(device_id, std::move(frame));
  }
  std::vector<std::string> take() const { return endings ? endings->take(device_id) : std::vector<std::string>{}; }
};

}  // namespace kf_core::assistant::device
