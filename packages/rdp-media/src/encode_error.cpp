#include "kelpforge_rdp_encoder/api/encode_error.hpp"

#include "overloaded.hpp"

namespace kelpforge_rdp_encoder::api {

std::string EncodeError::message() const {
  using E = EncodeError;
  return std::visit(
      kelpforge_rdp_media::Overloaded{
          [](const E::NotInitialized&) -> std::string { return "encoder not initialized"; },
          [](const E::UnsupportedCodec&) -> std::string { return "unsupported codec on this platform"; },
          [](const E::UnsupportedFormat& e) {
            return "unsupported pixel format: " + std::string(kelpforge_rdp_capture::api::to_string(e.format));
          },
          [](const E::ReconfigureRejected& e) { return "encoder rejected reconfigure: " + e.text; },
          [](const E::MalformedFrame& e) { return "input frame is malformed: " + e.text; },
          [](const E::Platform& e) { return "platform error: " + e.text; },
      },
      value_);
}

}  // namespace kelpforge_rdp_encoder::api
