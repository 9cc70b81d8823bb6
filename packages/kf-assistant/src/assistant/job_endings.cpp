/*
 * Keeps a bounded queue of frames tagged with a device id, under one mutex, and hands a device's
 * frames out once, in the order they were kept.
 */
#include "kf_core/assistant/job_endings.hpp"

namespace kf_core::assistant::device {

void JobEndings::keep(std::string_view device_id, std::string frame) {
  std::scoped_lock lock(mutex_);
  // At the bound the oldest entry makes way, whichever device it belongs to.
  if (kept_.size() == kMaxKept) kept_.pop_front();
  kept_.emplace_back(std::string(device_id), std::move(frame));
}

std::vector<std::string> JobEndings::take(std::string_view device_id) {
  std::vector<std::string> out;
  std::scoped_lock lock(mutex_);
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (it->first == device_id) {
      out.push_back(std::move(it->second));
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

std::size_t JobEndings::size() const {
  std::scoped_lock lock(mutex_);
  return kept_.size();
}

}  // namespace kf_core::assistant::device
