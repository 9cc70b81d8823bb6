/*
 * Holds one shared value per type behind a mutex; put replaces, find hands out shared ownership or
 * null.
 */
#include "kf_webview/state.hpp"

namespace kf_webview {

void StateRegistry::put(std::type_index type, std::shared_ptr<void> value) {
  std::shared_ptr<void> previous;
  {
    std::scoped_lock lock(mutex_);
    auto& slot = values_[type];
    previous = std::move(slot);
    slot = std::move(value);
  }
  // previous is released here, outside the lock.
}

void StateRegistry::clear() {
  // Swapped out under the lock and destroyed after it, so a value whose destructor calls back into
  // the registry does not deadlock.
  std::map<std::type_index, std::shared_ptr<void>> values;
  {
    std::scoped_lock lock(mutex_);
    values.swap(values_);
  }
}

std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
  std::scoped_lock lock(mutex_);
  auto it = values_.find(type);
  return it == values_.end() ? nullptr : it->second;
}

}  // namespace kf_webview
