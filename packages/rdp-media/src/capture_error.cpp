#include "kelpforge_rdp_capture/api/capture_error.hpp"

#include "overloaded.hpp"

namespace kelpforge_rdp_capture::api {

std::string CaptureError::message() const {
  using E = CaptureError;
  return std::visit(
      kelpforge_rdp_media::Overloaded{
          [](const E::Unavailable&) -> std::string { return "platform capture unavailable on this OS"; },
          [](const E::NotStarted&) -> std::string { return "capture not started"; },
          [](const E::InvalidScope& e) { return "requested capture scope is not valid: " + e.text; },
          [](const E::PermissionDenied& e) {
            return "permission denied (Screen Recording / Accessibility / etc.): " + e.text;
          },
          [](const E::Timeout&) -> std::string { return "timed out waiting for frame"; },
          [](const E::Unsupported& e) { return "operation unsupported on this platform: " + e.text; },
          [](const E::Platform& e) { return "platform error: " + e.text; },
      },
      value_);
}

}  // namespace kelpforge_rdp_capture::api
