/*
 * Builds the display text of a CaptureError by visiting the case it holds; cases that carry a text
 * of their own have it appended after a fixed prefix.
 */
#include "kelpforge_rdp_capture/api/capture_error.hpp"

namespace kelpforge_rdp_capture::api {
namespace {

struct Text {
  std::string operator()(const CaptureError::Unavailable&) const { return "platform capture unavailable on this OS"; }
  std::string operator()(const CaptureError::NotStarted&) const { return "capture not started"; }
  // The carried text goes in unchanged: "window 7" gives "requested capture scope is not valid:
  // window 7".
  std::string operator()(const CaptureError::InvalidScope& e) const {
    return "requested capture scope is not valid: " + e.text;
  }
  std::string operator()(const CaptureError::PermissionDenied& e) const {
    return "permission denied (Screen Recording / Accessibility / etc.): " + e.text;
  }
  std::string operator()(const CaptureError::Timeout&) const { return "timed out waiting for frame"; }
  std::string operator()(const CaptureError::Unsupported& e) const {
    return "operation unsupported on this platform: " + e.text;
  }
  // An empty text leaves the bare prefix "platform error: ", with its trailing space.
  std::string operator()(const CaptureError::Platform& e) const { return "platform error: " + e.text; }
};

}  // namespace

std::string CaptureError::message() const { return std::visit(Text{}, value_); }

}  // namespace kelpforge_rdp_capture::api
