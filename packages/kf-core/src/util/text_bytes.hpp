#pragma once
// A text's bytes, as the byte-wise functions take them.

#include <cstdint>
#include <span>
#include <string_view>

namespace kf_core::util::detail {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace kf_core::util::detail
