/*
 * Maps each declared FrameFormat to its name.
 */
#include "kelpforge_rdp_capture/api/frame_format.hpp"

namespace kelpforge_rdp_capture::api {

std::string_view to_string(FrameFormat format) {
  // The views returned refer to string literals, so they stay valid for the program's whole run.
  switch (format) {
    case FrameFormat::Bgra8:
      return "Bgra8";
    case FrameFormat::Nv12:
      return "Nv12";
    case FrameFormat::P010:
      return "P010";
    case FrameFormat::Rgba8:
      return "Rgba8";
  }
  return "Bgra8";  // unreachable for the four declared values
}

}  // namespace kelpforge_rdp_capture::api
