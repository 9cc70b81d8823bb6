#include "kelpforge_rdp_capture/api/capture_error.hpp"

namespace kelpforge_rdp_capture::api {

std::string CaptureError::message() const {
  switch (kind_) {
    case Kind::Unavailable:
      return "platform capture unavailable on this OS";
    case Kind::NotStarted:
      return "capture not started";
    case Kind::InvalidScope:
      return "requested capture scope is not valid: " + text_;
    case Kind::PermissionDenied:
      return "permission denied (Screen Recording / Accessibility / etc.): " + text_;
    case Kind::Timeout:
      return "timed out waiting for frame";
    case Kind::Unsupported:
      return "operation unsupported on this platform: " + text_;
    case Kind::Platform:
      return "platform error: " + text_;
  }
  return "platform error: " + text_;  // unreachable: every kind is handled above
}

}  // namespace kelpforge_rdp_capture::api
