/*
 * Builds the display text of an EncodeError from the case it holds, taking the pixel format's name
 * from the capture library's to_string().
 */
#include "kelpforge_rdp_encoder/api/encode_error.hpp"

namespace kelpforge_rdp_encoder::api {
namespace {

struct Text {
  std::string operator()(const EncodeError::NotInitialized&) const { return "encoder not initialized"; }
  std::string operator()(const EncodeError::UnsupportedCodec&) const { return "unsupported codec on this platform"; }
  std::string operator()(const EncodeError::UnsupportedFormat& e) const {
    // to_string() gives a string_view, which operator+ does not join to a literal, hence the
    // std::string; P010 ends up as "unsupported pixel format: P010".
    return "unsupported pixel format: " + std::string(kelpforge_rdp_capture::api::to_string(e.format));
  }
  std::string operator()(const EncodeError::ReconfigureRejected& e) const {
    return "encoder rejected reconfigure: " + e.text;
  }
  std::string operator()(const EncodeError::MalformedFrame& e) const { return "input frame is malformed: " + e.text; }
  std::string operator()(const EncodeError::Platform& e) const { return "platform error: " + e.text; }
};

}  // namespace

std::string EncodeError::message() const { return std::visit(Text{}, value_); }

}  // namespace kelpforge_rdp_encoder::api
