#pragma once
// The live remote-desktop sessions, by session id: application-wide shared state that the
// setup hook registers empty. Nothing in this version registers a session.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "rdp/session_handle.hpp"

namespace kelpforge_app_lib::rdp::commands {

using kelpforge_rdp_session::api::SessionHandle;

class SessionRegistry {
 public:
  // Registers a session's handle; false (and the handle is dropped) when the id already
  // has one, so a handle is in the map at most once.
  [[nodiscard]] bool insert(std::string session_id, std::unique_ptr<SessionHandle> handle);

  // Takes the handle registered under the id (byte-for-byte match) out of the map, or
  // nullptr. The lock is held for the removal only, never while a handle is used.
  std::unique_ptr<SessionHandle> remove(std::string_view session_id);

  [[nodiscard]] bool empty() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
  };

  mutable std::mutex mutex_;  // guards sessions_
  std::unordered_map<std::string, std::unique_ptr<SessionHandle>, Hash, std::equal_to<>> sessions_;
};

}  // namespace kelpforge_app_lib::rdp::commands
