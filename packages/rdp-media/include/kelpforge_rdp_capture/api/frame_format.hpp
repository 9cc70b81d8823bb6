#pragma once
// Pixel format of a captured or encoded frame.

#include <cstdint>
#include <string_view>

namespace kelpforge_rdp_capture::api {

enum class FrameFormat : std::uint8_t { Bgra8, Nv12, P010, Rgba8 };

// The value's name: "Bgra8", "Nv12", "P010" or "Rgba8".
std::string_view to_string(FrameFormat format);

}  // namespace kelpforge_rdp_capture::api
