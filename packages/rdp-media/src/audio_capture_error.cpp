#include "kelpforge_rdp_audio/api/audio_capture_error.hpp"

namespace kelpforge_rdp_audio::api {

std::string AudioCaptureError::message() const {
  switch (kind_) {
    case Kind::NoDevice:
      return "no loopback / monitor device available";
    case Kind::PermissionDenied:
      return "permission denied";
    case Kind::NotStarted:
      return "not started";
    case Kind::Timeout:
      return "timed out waiting for audio frame";
    case Kind::Platform:
      return "platform error: " + text_;
  }
  return "platform error: " + text_;  // unreachable: every kind is handled above
}

}  // namespace kelpforge_rdp_audio::api
