#pragma once
// The live remote-desktop sessions, by session id: application-wide shared state that the
// setup hook registers empty. Nothing in this version adds a session.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelpforge_app_lib::rdp::commands {

// One live session, as the registry holds it.
class SessionHandle {
 public:
  virtual ~SessionHandle() = default;
  virtual void end(std::string_view reason) = 0;
};

class SessionRegistry {
 public:
  // Takes the session out of the registry (the lock is held only for the map operation).
  std::unique_ptr<SessionHandle> remove(std::string_view session_id) {
    std::scoped_lock lock(mutex_);
    auto it = sessions_.find(std::string(session_id));
    if (it == sessions_.end()) return nullptr;
    auto handle = std::move(it->second);
    sessions_.erase(it);
    return handle;
  }
  bool empty() const {
    std::scoped_lock lock(mutex_);
    return sessions_.empty();
  }

 private:
  mutable std::mutex mutex_;  // guards sessions_
  std::unordered_map<std::string, std::unique_ptr<SessionHandle>> sessions_;
};

}  // namespace kelpforge_app_lib::rdp::commands
