#include "kelpforge_rdp_audio/api/audio_capture_error.hpp"

#include "overloaded.hpp"

namespace kelpforge_rdp_audio::api {

std::string AudioCaptureError::message() const {
  using E = AudioCaptureError;
  return std::visit(
      kelpforge_rdp_media::Overloaded{
          [](const E::NoDevice&) -> std::string { return "no loopback / monitor device available"; },
          [](const E::PermissionDenied&) -> std::string { return "permission denied"; },
          [](const E::NotStarted&) -> std::string { return "not started"; },
          [](const E::Timeout&) -> std::string { return "timed out waiting for audio frame"; },
          [](const E::Platform& e) { return "platform error: " + e.text; },
      },
      value_);
}

}  // namespace kelpforge_rdp_audio::api
