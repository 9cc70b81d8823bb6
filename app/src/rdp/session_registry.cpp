/*
 * Keeps live sessions by id under one mutex; insert takes ownership of a handle and remove passes
 * it to the caller, who uses it without the lock.
 */
#include "rdp/session_registry.hpp"

namespace kelpforge_app_lib::rdp::commands {

bool SessionRegistry::insert(std::string session_id, std::unique_ptr<SessionHandle> handle) {
  std::scoped_lock lock(mutex_);
  // For a duplicate id try_emplace keeps the first handle and leaves the new one unmoved.
  return sessions_.try_emplace(std::move(session_id), std::move(handle)).second;
}

std::unique_ptr<SessionHandle> SessionRegistry::remove(std::string_view session_id) {
  std::unique_ptr<SessionHandle> handle;
  {
    std::scoped_lock lock(mutex_);
    auto it = sessions_.find(session_id);
    if (it == sessions_.end()) return nullptr;
    handle = std::move(it->second);
    sessions_.erase(it);
  }
  return handle;
}

bool SessionRegistry::empty() const {
  std::scoped_lock lock(mutex_);
  return sessions_.empty();
}

}  // namespace kelpforge_app_lib::rdp::commands
