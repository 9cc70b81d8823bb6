#include "kelpforge_rdp_encoder/api/encode_error.hpp"

namespace kelpforge_rdp_encoder::api {

std::string EncodeError::message() const {
  switch (kind_) {
    case Kind::NotInitialized:
      return "encoder not initialized";
    case Kind::UnsupportedCodec:
      return "unsupported codec on this platform";
    case Kind::UnsupportedFormat:
      return "unsupported pixel format: " + std::string(kelpforge_rdp_capture::api::to_string(format_));
    case Kind::ReconfigureRejected:
      return "encoder rejected reconfigure: " + text_;
    case Kind::MalformedFrame:
      return "input frame is malformed: " + text_;
    case Kind::Platform:
      return "platform error: " + text_;
  }
  return "platform error: " + text_;  // unreachable: every kind is handled above
}

}  // namespace kelpforge_rdp_encoder::api
