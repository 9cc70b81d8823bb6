#pragma once
// One live remote-desktop session, as the session registry holds it. No implementation
// exists in this version; the media transport that will provide one is still to come.

#include <string_view>

namespace kelpforge_rdp_session::api {

class SessionHandle {
 public:
  virtual ~SessionHandle() = default;
  // Asks the session to finish; reason is already cleaned for display. The handle is
  // destroyed right after. May be called from any task-runtime thread.
  virtual void end(std::string_view reason) = 0;
};

}  // namespace kelpforge_rdp_session::api
