/*
 * Guards the optional root binding with a reader-writer lock: readers share it and leave with
 * their own copy, while a change runs alone.
 */
#include "fs/root.hpp"

#include <mutex>

namespace kelpforge_app_lib::fs::root {

std::expected<BoundRoot, error::FsError> PairedRootState::current() const {
  std::shared_lock lock(mutex_);
  if (poisoned_) return std::unexpected(error::FsError::io(kLockPoisoned));
  if (!bound_) return std::unexpected(error::FsError(error::FsError::NoRoot{}));
  return *bound_;
}

std::expected<void, error::FsError> PairedRootState::update(const Change& change) {
  std::unique_lock lock(mutex_);
  if (poisoned_) return std::unexpected(error::FsError::io(kLockPoisoned));
  try {
    return change(bound_);
  } catch (...) {
    // The binding may be half edited; nothing resets this flag.
    poisoned_ = true;
    return std::unexpected(error::FsError::io(kLockPoisoned));
  }
}

}  // namespace kelpforge_app_lib::fs::root
