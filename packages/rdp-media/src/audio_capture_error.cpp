/*
 * Turns the case held by an AudioCaptureError into its display text: message() visits the variant,
 * and the matching overload of the visitor supplies the words.
 */
#include "kelpforge_rdp_audio/api/audio_capture_error.hpp"

namespace kelpforge_rdp_audio::api {
namespace {

// std::visit must find an overload for each case, so a case added without one here fails to
// compile.
struct Text {
  std::string operator()(const AudioCaptureError::NoDevice&) const { return "no loopback / monitor device available"; }
  std::string operator()(const AudioCaptureError::PermissionDenied&) const { return "permission denied"; }
  std::string operator()(const AudioCaptureError::NotStarted&) const { return "not started"; }
  std::string operator()(const AudioCaptureError::Timeout&) const { return "timed out waiting for audio frame"; }
  std::string operator()(const AudioCaptureError::Platform& e) const { return "platform error: " + e.text; }
};

}  // namespace

std::string AudioCaptureError::message() const { return std::visit(Text{}, value_); }

}  // namespace kelpforge_rdp_audio::api
