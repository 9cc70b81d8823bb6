#include "kf_core/assistant/tool_processes.hpp"

#include "kf_core/util/child_process.hpp"

namespace kf_core::assistant {

void ToolProcesses::Entry::release() {
  if (owner_ == nullptr) return;
  {
    std::scoped_lock lock(owner_->mutex_);
    owner_->pids_.erase(pid_);
  }
  owner_ = nullptr;
}

ToolProcesses::Entry ToolProcesses::track(pid_t pid) {
  std::scoped_lock lock(mutex_);
  if (closed_) {
    util::kill_process_tree(pid);
    return Entry{};
  }
  pids_.insert(pid);
  return Entry{this, pid};
}

void ToolProcesses::kill_all_and_close() {
  // Held while signalling: an entry is released (and its tool reaped) only after this.
  std::scoped_lock lock(mutex_);
  closed_ = true;
  for (const pid_t pid : pids_) util::kill_process_tree(pid);
}

std::size_t ToolProcesses::size() const {
  std::scoped_lock lock(mutex_);
  return pids_.size();
}

}  // namespace kf_core::assistant
